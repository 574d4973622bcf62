// Notices: one toast at a time, gone after 4 seconds. A notice belongs to the
// system or to an auth epoch; an auth notice of an epoch that has passed is
// never shown, and a new epoch removes a shown auth notice of another one. A
// named channel lets only its latest request publish.
import { errorText, translate } from '../i18n';
import { appStore, type NoticeKind } from '../store/appState';
import { isCurrentEpoch } from '../store/session';

export const NOTICE_MS = 4_000;

export interface NoticeOptions {
  /** The auth epoch the notice belongs to; absent: a system notice. */
  authEpoch?: number;
  /** A channel and the request number that publishes in it. */
  channel?: string;
  request?: number;
}

let nextId = 1;
let timer: ReturnType<typeof setTimeout> | null = null;
const channels = new Map<string, number>();

/** Starts a new request in a channel; only the newest one may publish there. */
export function beginNoticeRequest(channel: string): number {
  const request = (channels.get(channel) ?? 0) + 1;
  channels.set(channel, request);
  return request;
}

/** Shows a notice (as text, never markup); false when it was dropped. */
export function showNotice(text: string, kind: NoticeKind = 'error', options: NoticeOptions = {}): boolean {
  if (options.authEpoch !== undefined && !isCurrentEpoch(options.authEpoch)) return false;
  if (options.channel !== undefined && channels.get(options.channel) !== options.request) return false;
  const id = nextId++;
  appStore.set({ notice: { id, kind, text, authEpoch: options.authEpoch ?? null } });
  if (timer !== null) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    if (appStore.get().notice?.id === id) appStore.set({ notice: null });
  }, NOTICE_MS);
  return true;
}

/** Shows an error as the user reads it (codes and network failures mapped). */
export function showError(error: unknown, options: NoticeOptions = {}): boolean {
  return showNotice(errorText(error, appStore.get().language), 'error', options);
}

/**
 * The native side adds `damagedSettingsKeptAs` to one settings answer after it
 * kept an unreadable settings file aside and put the defaults in its place:
 * the page says so, once, as that answer comes once.
 */
export function noticeDamagedSettings(answer: unknown): boolean {
  if (answer === null || typeof answer !== 'object') return false;
  const path = (answer as { damagedSettingsKeptAs?: unknown }).damagedSettingsKeptAs;
  if (typeof path !== 'string' || path === '') return false;
  return showNotice(translate(appStore.get().language, 'setting.damagedSettingsKept', { path }), 'info');
}

/** Another program wrote the runtime's intent in the client's place; the elevated side set it aside. */
export function noticeForeignIntentRefused(): boolean {
  return showNotice(translate(appStore.get().language, 'home.foreignIntentRefused'), 'error');
}

export function dismissNotice(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  appStore.set({ notice: null });
}

export function resetNoticesForTests(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  channels.clear();
}
