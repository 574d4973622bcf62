// The home notice: once per page life, when a session is signed in, its remote
// data are ready and the security check passed, the service's notice is asked
// for and shown, unless the person already closed this same notice (at an
// earlier start). Its content is service text: shown as text, with only the
// http and https addresses in it made into links that open outside.
import { apiRequest } from '../api/request';
import { markTiming } from '../bridge/timing';
import { t } from '../i18n';
import { appStore, authed, type AppState } from '../store/appState';
import { isCurrentEpoch } from '../store/session';
import { createStore } from '../store/observable';

export const NOTICE_PATH = '/miniapi/user/notice/details';
/** The fingerprint of the last notice the person closed. */
export const NOTICE_READ_KEY = 'pyrrox.home-notice.read';

export interface HomeNotice {
  title: string;
  content: string;
}

/** The notice shown now (null: none). */
export const homeNoticeStore = createStore<{ notice: HomeNotice | null }>({ notice: null });

export type NoticePart = { text: string } | { link: string };

/** The content cut into text and the http(s) addresses in it. */
export function noticeParts(content: string): NoticePart[] {
  const parts: NoticePart[] = [];
  const pattern = /https?:\/\/[^\s<>"'()\[\]{}]+/gi;
  let at = 0;
  for (const match of content.matchAll(pattern)) {
    // A sentence's last full stop or comma is not part of the address.
    const link = match[0].replace(/[.,;:!?]+$/, '');
    const index = match.index ?? 0;
    if (index > at) parts.push({ text: content.slice(at, index) });
    parts.push({ link });
    at = index + link.length;
  }
  if (at < content.length) parts.push({ text: content.slice(at) });
  return parts;
}

function ready(state: AppState): boolean {
  const posture = state.securityPosture;
  return (
    !state.homeNoticeShown &&
    authed(state) &&
    state.remoteSessionReady &&
    state.remoteDataReady &&
    posture !== null &&
    posture.checked &&
    !posture.blocked &&
    !state.securityBlocked
  );
}

const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

let asked = false;

/** Asks once when the conditions hold; shows the notice only if they still hold for the same epoch. */
export async function maybeLoadHomeNotice(): Promise<void> {
  const state = appStore.get();
  if (asked || !ready(state)) return;
  asked = true;
  const epoch = state.authEpoch;
  let data: unknown;
  try {
    data = await apiRequest({ url: NOTICE_PATH, intent: 'directRead' });
  } catch {
    return; // A notice that cannot be had is not worth an error.
  }
  if (!isCurrentEpoch(epoch) || !ready(appStore.get())) return;
  const record = data !== null && typeof data === 'object' ? (data as Record<string, unknown>) : {};
  const notice = record.notice !== null && typeof record.notice === 'object' ? (record.notice as Record<string, unknown>) : {};
  const content = text(notice.content);
  if (!record.status || content === '') return;
  const shown = { title: text(notice.title) || text(notice.notice_title) || t('notice.title'), content };
  if (readMark() === noticeFingerprint(shown)) return;
  markTiming('home-notice:due');
  homeNoticeStore.set({ notice: shown });
}

/** A short mark of a notice's title and content (FNV-1a over both, with their lengths). */
export function noticeFingerprint(notice: HomeNotice): string {
  const whole = `${notice.title}\u0000${notice.content}`;
  let hash = 0x811c9dc5;
  for (let i = 0; i < whole.length; i += 1) {
    hash ^= whole.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return `${notice.title.length}.${notice.content.length}.${hash.toString(16)}`;
}

function readMark(): string | null {
  try {
    return window.localStorage.getItem(NOTICE_READ_KEY);
  } catch {
    return null;
  }
}

/** Closing the dialog marks the notice shown for the page's life, and this notice read for good. */
export function closeHomeNotice(): void {
  const closed = homeNoticeStore.get().notice;
  homeNoticeStore.set({ notice: null });
  appStore.set({ homeNoticeShown: true });
  if (closed === null) return;
  try {
    window.localStorage.setItem(NOTICE_READ_KEY, noticeFingerprint(closed));
  } catch {
    // Shown again at the next start.
  }
}

/** Watches the conditions until the notice was asked for. Returns the stop function. */
export function watchHomeNotice(): () => void {
  const unsubscribe = appStore.subscribe(() => void maybeLoadHomeNotice());
  void maybeLoadHomeNotice();
  return unsubscribe;
}

export function resetHomeNoticeForTests(): void {
  asked = false;
  homeNoticeStore.set({ notice: null });
}
