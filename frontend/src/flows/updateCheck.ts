// The update check: in the bootstrap's background step and from About. Only the
// latest request's result is kept. The service names the newest version and
// its download; a version that is not three or four numbers, or a download
// that is not a plain https address while an update is available, makes the
// check fail rather than offer something doubtful.
import { apiRequest } from '../api/request';
import { errorText, t } from '../i18n';
import { appStore, type AppState } from '../store/appState';
import { isSafeHttpsUrl, openExternal } from './links';
import { showError, showNotice } from './notices';

export const UPDATE_CHECK_PATH = '/api/v1/passport/comm/checkAppUpdate';

export type VersionInfo = AppState['versionInfo'];

const VERSION = /^\d+(\.\d+){2,3}$/;

export function isVersion(text: string): boolean {
  return VERSION.test(text);
}

/** Part by part, missing parts 0: negative when `a` is older, positive when newer. */
export function compareVersions(a: string, b: string): number {
  const left = a.split('.').map(Number);
  const right = b.split('.').map(Number);
  for (let i = 0; i < Math.max(left.length, right.length); i += 1) {
    const diff = (left[i] ?? 0) - (right[i] ?? 0);
    if (diff !== 0) return diff;
  }
  return 0;
}

function isMacPlatform(platform: string): boolean {
  return ['darwin', 'macos', 'mac'].includes(platform.trim().toLowerCase());
}

const forced = (value: unknown) => value === true || value === 1 || value === '1' || value === 'true';

/**
 * The version information of a service answer; throws "update.metadataInvalid"
 * for versions or a download link that do not pass.
 */
export function evaluateUpdate(data: unknown, current: string, platform: string, dismissed: string | null, now = new Date()): VersionInfo {
  const all = data !== null && typeof data === 'object' ? (data as Record<string, unknown>) : {};
  const raw = all[isMacPlatform(platform) ? 'macos' : 'windows'];
  const entry = raw !== null && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  const named = typeof entry.version === 'string' ? entry.version.trim() : '';
  const server = named === '' ? current : named;
  if (!isVersion(current) || !isVersion(server)) throw new Error(t('update.metadataInvalid'));
  const latest = compareVersions(server, current) <= 0;
  const link = typeof entry.download_url === 'string' ? entry.download_url.trim() : '';
  const linkValid = isSafeHttpsUrl(link);
  if (!latest && !linkValid) throw new Error(t('update.metadataInvalid'));
  return {
    current,
    server,
    latest,
    force: !latest && linkValid && forced(entry.force),
    url: linkValid ? link : null,
    checkedAt: now.toISOString(),
    checkFailed: false,
    lastError: null,
    dismissedVersion: dismissed === server ? dismissed : null,
  };
}

let latestCheck = 0;

/** Checks now; a newer check makes this one's result count for nothing. Resolves with whether it was kept. */
export async function checkForUpdate(): Promise<boolean> {
  const number = ++latestCheck;
  const state = appStore.get();
  const current = state.deviceInfo.version;
  try {
    const data = await apiRequest({ url: UPDATE_CHECK_PATH, networkMode: 'direct', intent: 'directRead' });
    if (number !== latestCheck) return false;
    const now = appStore.get();
    appStore.set({ versionInfo: evaluateUpdate(data, current, now.deviceInfo.platform, now.versionInfo.dismissedVersion) });
  } catch (error) {
    if (number !== latestCheck) return false;
    appStore.set((s) => ({
      versionInfo: { ...s.versionInfo, current, checkedAt: new Date().toISOString(), checkFailed: true, lastError: errorText(error, s.language) },
    }));
  }
  return true;
}

/** The bootstrap's background check: its failure stays in `versionInfo` and is not shown. */
export async function backgroundUpdateCheck(): Promise<void> {
  await checkForUpdate();
}

/** About's check: a failure is shown, so is "no update". */
export async function manualUpdateCheck(): Promise<void> {
  if (!(await checkForUpdate())) return;
  const info = appStore.get().versionInfo;
  if (info.checkFailed) showNotice(info.lastError ?? t('api.unknownError'));
  else if (info.latest) showNotice(t('about.latestNotice'), 'info');
}

/** Whether the dialog of an available, not forced and not skipped update shows. */
export function offersUpdate(info: VersionInfo): boolean {
  return !info.latest && !info.force && !info.checkFailed && info.url !== null && info.dismissedVersion !== info.server;
}

/** "v1.1.145 -> v1.2.0" */
export function versionChange(info: VersionInfo): string {
  return `v${info.current} -> v${info.server ?? info.current}`;
}

/** Skips the offered version: it is not offered again while the service names it. */
export function skipUpdate(): void {
  appStore.set((s) => ({ versionInfo: { ...s.versionInfo, dismissedVersion: s.versionInfo.server } }));
  showNotice(t('about.skipUpdateNotice'), 'info');
}

let opening = false;

/** Opens the download in the outside browser, one opening at a time. */
export async function openDownload(): Promise<void> {
  const url = appStore.get().versionInfo.url;
  if (opening || url === null) return;
  opening = true;
  try {
    await openExternal(url);
  } catch (error) {
    showError(error);
  } finally {
    opening = false;
  }
}

export function resetUpdateCheckForTests(): void {
  latestCheck = 0;
  opening = false;
}
