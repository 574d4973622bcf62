// The policy documents and the outside links: the privacy policy and the user
// agreement open in URL windows of their own (never the outside browser), the
// online service, the community channel and the search site in the outside
// browser.
import { invoke, isDesktop } from '../bridge/ipc';
import { t } from '../i18n';
import { appStore } from '../store/appState';
import { isSafeHttpsUrl, openExternal } from './links';
import { showError } from './notices';
import { loadPolicy } from './sessionFlows';

declare const __PYRROX_SEARCH_SITE_URL__: string;

/** The build's search site (the first of its public site origins). */
export const SEARCH_SITE_URL: string = __PYRROX_SEARCH_SITE_URL__;

export type PolicyKind = 'privacy' | 'user';

export const POLICY_WINDOW = { width: 760, height: 820 } as const;

const WINDOW_ID: Record<PolicyKind, string> = { privacy: 'privacy', user: 'agreement' };
const TITLE_KEY: Record<PolicyKind, string> = { privacy: 'policy.privacy', user: 'policy.user' };

/**
 * The link of one document, the other one's link swapped when only that one
 * is known; null when neither gives one (a link without the pattern does not
 * stand in for the other document).
 */
export function policyLink(kind: PolicyKind, policy: { privacy: string; user: string }): string | null {
  const own = (kind === 'privacy' ? policy.privacy : policy.user).trim();
  if (own !== '') return own;
  const other = (kind === 'privacy' ? policy.user : policy.privacy).trim();
  if (other === '') return null;
  const swapped =
    kind === 'privacy'
      ? other.replaceAll('user-policy', 'privacy-policy').replaceAll('user_policy', 'privacy_policy')
      : other.replaceAll('privacy-policy', 'user-policy').replaceAll('privacy_policy', 'user_policy');
  return swapped === other ? null : swapped;
}

/** Opens the privacy policy or the user agreement; throws "policy.unavailable" when there is no sound link. */
export async function openPolicy(kind: PolicyKind): Promise<void> {
  const known = appStore.get().policy;
  if ((kind === 'privacy' ? known.privacy : known.user).trim() === '') {
    await loadPolicy().catch(() => undefined);
  }
  const url = policyLink(kind, appStore.get().policy);
  if (url === null || !isSafeHttpsUrl(url)) throw new Error(t('policy.unavailable'));
  if (!isDesktop()) {
    window.open(url, '_blank', 'noopener');
    return;
  }
  const id = WINDOW_ID[kind];
  await invoke('close_url_window', { id }).catch(() => undefined);
  await invoke('open_url_window', { id, url, ...POLICY_WINDOW, title: t(TITLE_KEY[kind]) });
}

/** `openPolicy` for a button: a failure becomes a notice. */
export function showPolicy(kind: PolicyKind): void {
  openPolicy(kind).catch((error: unknown) => showError(error));
}

/** Opens an outside address (online service, community channel), a failure as a notice. */
export function openOutside(url: string): void {
  if (url.trim() === '') return;
  openExternal(url.trim()).catch((error: unknown) => showError(error));
}

/** The header's search button. */
export function openSearchSite(): void {
  openOutside(SEARCH_SITE_URL);
}
