// The session roads of the page's start and of every later change of who is
// signed in: device login, session sync, the user and the node list, and the
// re-sync that runs whenever the session's signature or the auth epoch moves.
import type { ProxyNode, SessionSummary } from '../bridge/contract';
import { invoke, isDesktop } from '../bridge/ipc';
import { apiRequest, isUnauthorized, serviceHeaders } from '../api/request';
import { languageOf, t } from '../i18n';
import { serviceFailureText } from '../i18n/errors';
import { appStore, authed } from '../store/appState';
import { buildNodes, buildUser, sessionSignature } from '../store/records';
import { isCurrentEpoch, markForEpoch, startAuthEpoch, storeSessionSummary } from '../store/session';
import { previewSessionSummary, takePreviewSession } from '../preview/service';
import { flowHooks } from './hooks';
import { commitNodes, diagnosticsOwnSelection, selectPreferredNode } from './nodes';
import { showError, showNotice } from './notices';

export const SUBSCRIPTION_PATH = '/miniapi/client/appSubscribe';
export const USER_INFO_PATH = '/miniapi/user/info';
export const POLICY_PATH = '/miniapi/passport/auth/protocol';
export const DEVICE_LOGIN_PATH = '/miniapi/passport/auth/deviceLogin';
export const CLIENT_INFO_PATH = '/miniapi/passport/comm/checkClientInfo';

/** The session summary now: the native side's, or browser preview's in-memory one. */
export async function readSessionSummary(): Promise<SessionSummary> {
  return isDesktop() ? invoke('get_session_summary') : previewSessionSummary();
}

// Native session commands not answered yet: device sign-ins and syncs. The
// native side gives each session command the next epoch when it passes its
// start-up gates, not when the page asked, and a commit lands only while its
// epoch is the newest; so a device sign-in or a sync asked for first can
// still start after a later account sign-in and leave it without its session
// (all of them wait at the start-up network gate).
const sessionCommandsUnderWay = new Set<Promise<unknown>>();

function underWay<T>(call: Promise<T>): Promise<T> {
  sessionCommandsUnderWay.add(call);
  return call.finally(() => sessionCommandsUnderWay.delete(call));
}

/** Settles once every native device sign-in and sync under way has answered (or failed). */
export async function sessionCommandsSettled(): Promise<void> {
  await Promise.allSettled([...sessionCommandsUnderWay]);
}

/**
 * Signs the device in for `epoch` (a new epoch when none is given). Needs the
 * device id that arrives with the runtime view.
 */
export async function deviceLogin(epoch?: number): Promise<number> {
  const deviceId = appStore.get().deviceInfo.deviceId.trim();
  if (deviceId === '') throw new Error(t('desktop.deviceIdUnavailable'));
  const at = epoch ?? startAuthEpoch();
  let summary: SessionSummary;
  if (isDesktop()) {
    summary = await underWay(invoke('native_device_login'));
  } else {
    const data = await apiRequest({ url: DEVICE_LOGIN_PATH, method: 'POST', intent: 'auth', params: { devicetoken: deviceId } });
    summary = takePreviewSession('device', deviceId, data);
  }
  storeSessionSummary(at, summary);
  return at;
}

export interface SyncOutcome {
  /** The service refused the stored session; it was cleared under a new epoch. */
  unauthorized: boolean;
  /** The session was gone when the sync ended, though the epoch stayed. */
  lost: boolean;
}

/**
 * Reports the client to the service with the stored session
 * (`sync_native_client_session`). Not sent once a sign-in or sign-out has
 * moved the epoch on: that change syncs its own session.
 */
export async function syncSession(epoch: number): Promise<SyncOutcome> {
  if (!isCurrentEpoch(epoch)) return { unauthorized: false, lost: false };
  if (!isDesktop()) return previewSync(epoch);
  const result: unknown = await underWay(invoke('sync_native_client_session'));
  const record = result !== null && typeof result === 'object' ? (result as Record<string, unknown>) : {};
  if (record.unauthorized === true) {
    if (isCurrentEpoch(epoch)) startAuthEpoch({ clearSession: true });
    return { unauthorized: true, lost: false };
  }
  if (record.applied === true) storeSessionSummary(epoch, record.summary);
  return { unauthorized: false, lost: isCurrentEpoch(epoch) && !authed() };
}

// Browser preview reports the client itself, with its in-memory session.
async function previewSync(epoch: number): Promise<SyncOutcome> {
  if (!authed()) return { unauthorized: false, lost: isCurrentEpoch(epoch) };
  const state = appStore.get();
  const headers = serviceHeaders();
  try {
    await apiRequest({
      url: CLIENT_INFO_PATH,
      method: 'POST',
      params: { deviceId: state.deviceInfo.deviceId, app: headers.app, channel: '', version: headers.version, time: Date.now() },
    });
  } catch (error) {
    if (isUnauthorized(error)) return { unauthorized: true, lost: false };
    throw error;
  }
  storeSessionSummary(epoch, previewSessionSummary());
  return { unauthorized: false, lost: false };
}

/** Loads the user for `epoch`. */
export async function loadUser(epoch: number): Promise<void> {
  const data = await apiRequest({ url: USER_INFO_PATH });
  if (!isCurrentEpoch(epoch)) return;
  appStore.set({ user: buildUser(data, appStore.get().auth.authFrom) });
}

/** The node subscription as node records. */
export async function fetchNodes(): Promise<ProxyNode[]> {
  return buildNodes(await apiRequest({ url: SUBSCRIPTION_PATH }), t('node.invalidUrl'));
}

/** Where the policy texts are looked for: the service locale, the language code, then three fallbacks. */
export const POLICY_FALLBACK_LOCALES = ['en-US', 'zh-CN', 'fa-IR'];

/** The policy texts of the first object among the locales in that order (else the first object). */
export async function loadPolicy(): Promise<void> {
  const data = await apiRequest({ url: POLICY_PATH, intent: 'directRead' });
  if (data === null || typeof data !== 'object' || Array.isArray(data)) return;
  const byLocale = data as Record<string, unknown>;
  const language = languageOf(appStore.get().language);
  const order = [language.serviceLocale, language.code, ...POLICY_FALLBACK_LOCALES].map((locale) => byLocale[locale]);
  const entry = [...order, ...Object.values(byLocale)].find(
    (candidate) => candidate !== null && typeof candidate === 'object',
  ) as Record<string, unknown> | undefined;
  if (!entry) return;
  const text = (value: unknown) => (typeof value === 'string' ? value : '');
  appStore.set({
    policy: { privacy: text(entry.privacy_policy), user: text(entry.user_policy), tg: text(entry.tg_url) || text(entry.tg_rul) },
  });
}

export type LoadOutcome = 'applied' | 'notApplied' | 'unauthorized' | 'lost';

/**
 * Syncs the session of `epoch`, then (still current and authed) loads the
 * user and the node list at once, commits the nodes and marks the remote data
 * ready. An unauthorized answer of either load, or a failed node list, ends it.
 */
/**
 * A failed service load: its text kept for the screens that would otherwise
 * be silent about it (a service out of reach as such, the system's words as
 * the detail) and shown as a notice of `epoch`. A service out of reach is
 * asked again by itself while the failure stands.
 */
function noteServiceFailure(error: unknown, epoch: number): void {
  const failure = serviceFailureText(error, appStore.get().language);
  appStore.set({ serviceFailure: failure.text, serviceFailureDetail: failure.detail });
  showNotice(failure.text, 'error', { authEpoch: epoch });
  if (failure.detail !== null) scheduleServiceRetry();
}

function clearServiceFailure(): void {
  appStore.set({ serviceFailure: null, serviceFailureDetail: null });
  serviceRetries = 0;
  if (serviceRetry !== null) clearTimeout(serviceRetry);
  serviceRetry = null;
}

// The waits before the page asks an unreachable service again: 10 s, then
// longer, at most a minute.
export const SERVICE_RETRY_MS = [10_000, 20_000, 40_000, 60_000] as const;
let serviceRetries = 0;
let serviceRetry: ReturnType<typeof setTimeout> | null = null;
let resyncsRunning = 0;

function scheduleServiceRetry(): void {
  if (serviceRetry !== null) return;
  const wait = SERVICE_RETRY_MS[Math.min(serviceRetries, SERVICE_RETRY_MS.length - 1)] ?? 60_000;
  serviceRetries += 1;
  serviceRetry = setTimeout(() => {
    serviceRetry = null;
    if (appStore.get().serviceFailureDetail === null || stopped()) return;
    // A re-sync under way asks the service itself; its failure schedules the next try.
    if (resyncsRunning > 0) scheduleServiceRetry();
    else void resyncSession();
  }, wait);
}

async function syncAndLoad(epoch: number): Promise<LoadOutcome> {
  loadingAs = appStore.get().auth;
  const sync = await syncSession(epoch);
  if (sync.unauthorized) return 'unauthorized';
  if (sync.lost) return 'lost';
  if (!isCurrentEpoch(epoch) || !authed()) return 'notApplied';
  markForEpoch(epoch, { remoteSessionReady: true });
  loadingAs = appStore.get().auth;
  const [user, nodes] = await Promise.allSettled([loadUser(epoch), fetchNodes()]);
  if (user.status === 'rejected' && isUnauthorized(user.reason)) throw user.reason;
  if (nodes.status === 'rejected') throw nodes.reason;
  if (user.status === 'rejected') {
    noteServiceFailure(user.reason, epoch);
  } else if (isCurrentEpoch(epoch)) {
    clearServiceFailure();
  }
  if (!(await commitNodes(epoch, nodes.value))) return 'notApplied';
  if (appStore.get().nodes.some((node) => node.ipStrategy === 'auto' || node.ipStrategy === 'ipv6')) {
    void detectIpv6Egress();
  }
  markForEpoch(epoch, { remoteDataReady: true });
  return 'applied';
}

// What the re-sync watcher compares: the auth epoch and the session's signature.
const syncKey = (state = appStore.get()) => `${state.authEpoch}#${sessionSignature(state.auth)}`;

let ipv6Check: Promise<void> | null = null;

/** Checks IPv6 egress; never two checks at a time. */
export function detectIpv6Egress(): Promise<void> {
  if (!isDesktop()) return Promise.resolve();
  if (ipv6Check) return ipv6Check;
  const check = invoke('detect_ipv6_egress')
    .then((state) => {
      appStore.set({ ipv6EgressState: state ?? null });
    })
    .catch(() => undefined)
    .finally(() => {
      ipv6Check = null;
    });
  ipv6Check = check;
  return check;
}

// A device session the service keeps refusing would otherwise sign in and
// be refused again without end: after two refusals in a row the page stays
// signed out until something succeeds.
const MAX_DEVICE_REFUSALS = 2;
let deviceRefusals = 0;
// The session the last loads were made with.
let loadingAs: SessionSummary | null = null;

// An account refused by the service quietly becomes a visitor (the re-sync
// signs the device in); a refused device session is shown.
function noteUnauthorized(error: unknown): void {
  if (loadingAs?.authFrom !== 'device') return;
  deviceRefusals += 1;
  showError(error, { authEpoch: appStore.get().authEpoch });
}

function stopped(): boolean {
  return flowHooks().cacheClearRestartPending();
}

/**
 * The first node list of the page (after the interface is shown): a device
 * login when there is no session, the sync, the user and the nodes, the
 * commit and the preferred node. The node list ends up marked ready.
 * Resolves to the re-sync key of the session it settled, for the re-sync
 * watcher to take as known; null when it settled nothing the watcher may
 * skip: it ended on an unauthorized answer (the re-sync repairs it), or a
 * sign-in moved the epoch while it ran (the re-sync loads that session).
 */
export async function loadInitialNodeList(): Promise<string | null> {
  // The epoch this load works in: never one a sign-in started meanwhile.
  let epoch = appStore.get().authEpoch;
  const settled = () => (isCurrentEpoch(epoch) ? syncKey() : null);
  if (stopped()) return settled();
  let deviceLoginTried = false;
  try {
    if (!authed()) {
      deviceLoginTried = true;
      epoch = await deviceLogin();
    }
    if (stopped()) return settled();
    let outcome: LoadOutcome;
    try {
      outcome = await syncAndLoad(epoch);
    } catch (error) {
      if (isUnauthorized(error) || authed() || deviceLoginTried) throw error;
      outcome = 'lost';
    }
    if (outcome === 'lost' && isCurrentEpoch(epoch) && !stopped()) {
      // The session went on the way (or the first sync failed signed out): sign in as the device once more,
      // unless a sign-in moved the epoch meanwhile.
      epoch = await deviceLogin(epoch);
      if (stopped()) return settled();
      outcome = await syncAndLoad(epoch);
    }
    if (outcome === 'applied' && isCurrentEpoch(epoch)) {
      deviceRefusals = 0;
      if (!diagnosticsOwnSelection(appStore.get())) await selectPreferredNode();
    }
    return outcome === 'unauthorized' ? null : settled();
  } catch (error) {
    if (isUnauthorized(error)) {
      noteUnauthorized(error);
      return null;
    }
    noteServiceFailure(error, appStore.get().authEpoch);
    return settled();
  } finally {
    markForEpoch(appStore.get().authEpoch, { nodeListReady: true });
  }
}

/**
 * One re-sync of the session of the current epoch: the per-epoch flags
 * cleared, a device login when there is no session, the sync, the user and
 * the node list, the commit, then the preferred node.
 */
export async function resyncSession(): Promise<void> {
  const epoch = appStore.get().authEpoch;
  appStore.set({ nodeListReady: false, remoteSessionReady: false, remoteDataReady: false });
  resyncsRunning += 1;
  try {
    if (!authed()) {
      if (deviceRefusals >= MAX_DEVICE_REFUSALS) return;
      await deviceLogin(epoch);
    }
    const outcome = await syncAndLoad(epoch);
    if (outcome === 'applied') deviceRefusals = 0;
    if (isCurrentEpoch(epoch) && !diagnosticsOwnSelection(appStore.get())) await selectPreferredNode();
  } catch (error) {
    if (isUnauthorized(error)) noteUnauthorized(error);
    else noteServiceFailure(error, epoch);
  } finally {
    resyncsRunning -= 1;
    markForEpoch(epoch, { nodeListReady: true });
  }
}

/**
 * Runs the re-sync whenever the session signature or the auth epoch changes:
 * not while a cache-clear restart is pending, not during a sign-in transition
 * (the known signature is forgotten, so it runs once the transition ends),
 * and not during a sign-out refresh (whose result counts as known). A change
 * during a run starts one more run after it. `settled` is the key already
 * loaded (by default the state now): unless the state still has it, it runs
 * once at the start. Returns the stop function.
 */
export function watchSessionResync(settled: string | null = syncKey()): () => void {
  let known: string | null = settled;
  let running = false;
  let again = false;
  const check = () => {
    const state = appStore.get();
    if (stopped()) return;
    if (state.authSessionTransitionInProgress) {
      known = null;
      return;
    }
    if (state.authRefreshInProgress) {
      known = syncKey(state);
      return;
    }
    if (syncKey(state) === known) return;
    if (running) {
      again = true;
      return;
    }
    running = true;
    known = syncKey(state);
    const epoch = state.authEpoch;
    void resyncSession().finally(() => {
      running = false;
      // What the run itself changed within its epoch is known.
      if (isCurrentEpoch(epoch)) known = syncKey();
      if (again || syncKey() !== known) {
        again = false;
        queueMicrotask(check);
      }
    });
  };
  const stop = appStore.subscribe(check);
  check();
  return stop;
}

/** When the page becomes visible and the session is authed: the user and the sync at once. */
export function watchVisibleRefresh(): () => void {
  const onVisible = () => {
    if (document.visibilityState !== 'visible' || !authed() || stopped()) return;
    const epoch = appStore.get().authEpoch;
    void Promise.allSettled([loadUser(epoch), syncSession(epoch)]).then((results) => {
      for (const result of results) if (result.status === 'rejected') showError(result.reason, { authEpoch: epoch });
    });
  };
  document.addEventListener('visibilitychange', onVisible);
  return () => document.removeEventListener('visibilitychange', onVisible);
}

export function resetSessionFlowsForTests(): void {
  clearServiceFailure();
  resyncsRunning = 0;
  deviceRefusals = 0;
  loadingAs = null;
  ipv6Check = null;
}
