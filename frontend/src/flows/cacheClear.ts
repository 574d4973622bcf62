// Clearing the cache and restarting: one request at a time, the native choice
// of what to clear, the program-routing editor's chance to save, the request
// itself and then the statuses the native worker reports (pushed and polled)
// until the process restarts. A status that says the sign-out began signs
// this page out once per operation, even across a reload.
import type { CacheClearSource, CacheClearStatus } from '../bridge/contract';
import { invoke, isDesktop, listen } from '../bridge/ipc';
import { errorMessageOf } from '../i18n';
import { appStore } from '../store/appState';
import { createStore } from '../store/observable';
import { startAuthEpoch } from '../store/session';
import { programRoutingHooks } from './programRoutingHooks';

export const CACHE_CLEAR_POLL_MS = 2_000;
export const AUTH_APPLIED_KEY = 'pyrrox.cache-clear.auth-applied';
/** The last operation whose outcome the page showed: the start-up republishes it at every start. */
export const OUTCOME_SHOWN_KEY = 'pyrrox.cache-clear.outcome-shown';
export const CAPABILITY_UNAVAILABLE = 'cache_clear_capability_unavailable';
export const CHOICE_UNAVAILABLE = 'cache_clear_choice_unavailable';

/** The session keys of earlier builds that a cache clear removes wherever they are. */
export const SESSION_KEYS = [
  'app-auth-from',
  'app-auth-from-key',
  'app-auth-token',
  'app-auth-data',
  'app-auth-user',
  'app-auth-user-time',
] as const;

export interface CacheClearState {
  status: CacheClearStatus | null;
  requesting: boolean;
  requestError: boolean;
  /** The failure's text, shown under the panel's title. */
  errorMessage: string;
  dismissed: boolean;
  localRestartPending: boolean;
  choosing: boolean;
  choiceFailed: boolean;
  lastClearProgramRouting: boolean;
}

const IDLE: CacheClearState = {
  status: null,
  requesting: false,
  requestError: false,
  errorMessage: '',
  dismissed: false,
  localRestartPending: false,
  choosing: false,
  choiceFailed: false,
  lastClearProgramRouting: false,
};

export const cacheClearStore = createStore<CacheClearState>({ ...IDLE });

let busy = false;
let coordinator: boolean | null = null;
let lastSource: CacheClearSource = 'settings';
let ownOperationId: string | null = null;
let watcherEpoch = 0;
const handledAuthResets = new Set<string>();
let stopWatcher: (() => void) | null = null;

function storages(): Storage[] {
  const found: Storage[] = [];
  for (const read of [() => window.localStorage, () => window.sessionStorage]) {
    try {
      const storage = read();
      if (storage) found.push(storage);
    } catch {
      // Storage the web view refuses holds nothing to remove.
    }
  }
  return found;
}

export function removeSessionKeys(): void {
  for (const storage of storages()) {
    for (const key of SESSION_KEYS) {
      try {
        storage.removeItem(key);
      } catch {
        // Nothing more can be done about a storage that refuses.
      }
    }
  }
}

function readMark(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeMark(key: string, operationId: string): void {
  try {
    window.localStorage.setItem(key, operationId);
  } catch {
    // The in-memory state still holds for this page.
  }
}

/** An operation's end as the start-up republishes it: the worker gone, completed or failed. */
export function isOutcome(status: CacheClearStatus): boolean {
  return !status.workerActive && (status.phase === 'completed' || status.phase === 'failed');
}

/** A status read field by field; anything that is not one is null. */
export function cacheClearStatusOf(value: unknown): CacheClearStatus | null {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  const number = (field: unknown) => (typeof field === 'number' && Number.isFinite(field) ? field : null);
  const revision = number(record.revision);
  const generation = number(record.generation);
  if (typeof record.operationId !== 'string' || revision === null || generation === null) return null;
  if (typeof record.phase !== 'string') return null;
  const flag = (field: unknown) => field === true;
  const source = record.source;
  return {
    operationId: record.operationId,
    revision,
    generation,
    phase: record.phase,
    workerActive: flag(record.workerActive),
    authResetStarted: flag(record.authResetStarted),
    errorCode: typeof record.errorCode === 'string' && record.errorCode !== '' ? record.errorCode : null,
    detail: typeof record.detail === 'string' && record.detail !== '' ? record.detail : null,
    // Only an explicit refusal takes the retry away.
    canRetry: record.canRetry !== false,
    cacheDeferred: flag(record.cacheDeferred),
    clearProgramRouting: flag(record.clearProgramRouting),
    programRoutingResetStarted: flag(record.programRoutingResetStarted),
    programRoutingCleared: flag(record.programRoutingCleared),
    source: source === 'security' || source === 'error' || source === 'tray' ? source : 'settings',
  };
}

/** Whether `next` replaces `current`: 'same' (only the error mark clears), 'newer' or 'older'. */
export function compareStatus(current: CacheClearStatus | null, next: CacheClearStatus): 'same' | 'newer' | 'older' {
  if (current === null) return 'newer';
  if (current.operationId === next.operationId && current.revision === next.revision) return 'same';
  if (current.generation > next.generation) return 'older';
  if (current.generation === next.generation && current.operationId !== next.operationId) return 'older';
  if (current.operationId === next.operationId && current.revision >= next.revision) return 'older';
  return 'newer';
}

function signOutFor(status: CacheClearStatus): void {
  const operation = status.operationId;
  if (handledAuthResets.has(operation)) return;
  handledAuthResets.add(operation);
  // A finished worker whose sign-out predates a later sign-in must not undo it.
  if (!status.workerActive && appStore.get().authEpoch !== watcherEpoch) return;
  if (readMark(AUTH_APPLIED_KEY) === operation) return;
  removeSessionKeys();
  startAuthEpoch({ clearSession: true });
  appStore.set({ nodes: [], activeNodeId: null });
  writeMark(AUTH_APPLIED_KEY, operation);
}

/** Applies a status from any road (answer, event, poll); malformed ones are ignored. */
export function applyCacheClearStatus(value: unknown): void {
  const status = cacheClearStatusOf(value);
  if (status === null) return;
  const state = cacheClearStore.get();
  const order = compareStatus(state.status, status);
  if (order === 'same') {
    if (state.requestError) cacheClearStore.set({ requestError: false, errorMessage: '' });
    return;
  }
  if (order === 'older') return;
  const newOperation = state.status?.operationId !== status.operationId;
  // An outcome is shown once: the start-up republishes it at every later
  // start, where it has nothing new to say.
  let dismissed = newOperation ? false : state.dismissed;
  if (isOutcome(status)) {
    if (newOperation && readMark(OUTCOME_SHOWN_KEY) === status.operationId) dismissed = true;
    else if (!dismissed) writeMark(OUTCOME_SHOWN_KEY, status.operationId);
  }
  cacheClearStore.set({ status, requestError: false, errorMessage: '', dismissed });
  if (status.authResetStarted) signOutFor(status);
  if (status.phase === 'failed' && !status.workerActive && status.operationId === ownOperationId) {
    cacheClearStore.set({ localRestartPending: false });
  }
}

async function usesCoordinator(): Promise<boolean> {
  if (coordinator !== null) return coordinator;
  const answer = await invoke('cache_clear_uses_coordinator');
  if (typeof answer !== 'boolean') throw new Error(CAPABILITY_UNAVAILABLE);
  coordinator = answer;
  return answer;
}

// A failure shows whether or not an earlier operation's panel was closed.
function fail(error: unknown, field: 'requestError' | 'choiceFailed'): void {
  cacheClearStore.set({ [field]: true, errorMessage: errorMessageOf(error), choosing: false, requesting: false });
}

export interface CacheClearRequest {
  source: CacheClearSource;
  /** A choice already made (a retry); absent: ask the native choice. */
  clearProgramRouting?: boolean;
}

/**
 * Clears the cache and restarts, as asked from `source`. Resolves when the
 * request has ended (the statuses keep arriving afterwards); failures show in
 * the panel, never as a rejection.
 */
export async function requestCacheClear(request: CacheClearRequest): Promise<void> {
  if (busy) return;
  busy = true;
  try {
    if (!isDesktop()) {
      removeSessionKeys();
      try {
        window.sessionStorage.clear();
      } catch {
        // Nothing to clear in a storage the browser refuses.
      }
      window.location.reload();
      return;
    }
    lastSource = request.source;
    // An earlier operation's closed panel stays closed: a cancelled question
    // changes nothing, and a new operation's first status opens the panel.
    cacheClearStore.set({ requestError: false, choiceFailed: false, errorMessage: '' });
    let uses: boolean;
    try {
      uses = await usesCoordinator();
    } catch (error) {
      fail(error, 'requestError');
      return;
    }
    let clearProgramRouting = request.clearProgramRouting ?? cacheClearStore.get().lastClearProgramRouting;
    if (uses && request.clearProgramRouting === undefined) {
      cacheClearStore.set({ choosing: true });
      let answer: unknown;
      try {
        answer = await invoke('choose_cache_clear_options', {
          language: appStore.get().language,
          clearProgramRouting: cacheClearStore.get().lastClearProgramRouting,
        });
      } catch (error) {
        fail(error, 'choiceFailed');
        return;
      }
      cacheClearStore.set({ choosing: false });
      if (answer === null) return;
      if (typeof answer !== 'boolean') {
        fail(new Error(CHOICE_UNAVAILABLE), 'choiceFailed');
        return;
      }
      clearProgramRouting = answer;
    }
    cacheClearStore.set({ lastClearProgramRouting: clearProgramRouting });
    let proceed: boolean;
    try {
      proceed = await programRoutingHooks().prepareCacheClear(clearProgramRouting);
    } catch (error) {
      fail(error, 'requestError');
      return;
    }
    if (!proceed) return;
    if (uses) cacheClearStore.set({ localRestartPending: true });
    else removeSessionKeys();
    cacheClearStore.set({ requesting: true });
    try {
      const answer = await invoke('clear_cache_and_relaunch', { source: request.source, clearProgramRouting });
      const status = cacheClearStatusOf(answer);
      if (status === null) {
        cacheClearStore.set({ localRestartPending: false, requesting: false });
        return;
      }
      ownOperationId = status.operationId;
      cacheClearStore.set({ requesting: false });
      applyCacheClearStatus(status);
    } catch (error) {
      // The refused request is what the panel says now: an earlier
      // operation's lines and codes (a retry from its panel) are put away.
      cacheClearStore.set({ localRestartPending: false, dismissed: true });
      fail(error, 'requestError');
    }
  } finally {
    busy = false;
  }
}

/** The panel's retry: the status's source and choice, or the last request's. */
export function retryCacheClear(): Promise<void> {
  const { status, lastClearProgramRouting, choiceFailed } = cacheClearStore.get();
  if (status !== null && !status.canRetry) return Promise.resolve();
  if (choiceFailed) return requestCacheClear({ source: lastSource });
  return requestCacheClear({
    source: status?.source ?? lastSource,
    clearProgramRouting: status?.clearProgramRouting ?? lastClearProgramRouting,
  });
}

export function dismissCacheClearPanel(): void {
  cacheClearStore.set({ dismissed: true, choiceFailed: false, requestError: false });
}

export function cacheClearRestartPending(): boolean {
  return cacheClearStore.get().localRestartPending;
}

async function poll(): Promise<void> {
  try {
    applyCacheClearStatus(await invoke('get_cache_clear_status'));
  } catch (error) {
    if (cacheClearStore.get().status?.workerActive) fail(error, 'requestError');
  }
}

/**
 * Watches the native worker from page start: the progress event and a poll at
 * once and every 2 seconds, also while the page is hidden (a restart must be
 * seen through). Nothing is watched without the coordinator.
 */
export async function startCacheClearWatcher(): Promise<void> {
  if (stopWatcher !== null || !isDesktop()) return;
  watcherEpoch = appStore.get().authEpoch;
  let uses = false;
  try {
    uses = await usesCoordinator();
  } catch {
    return;
  }
  if (!uses || stopWatcher !== null) return;
  let unlisten: (() => void) | null = null;
  let stopped = false;
  const timer = setInterval(() => void poll(), CACHE_CLEAR_POLL_MS);
  stopWatcher = () => {
    stopped = true;
    clearInterval(timer);
    void unlisten?.();
  };
  void poll();
  try {
    const stop = await listen('cache-clear-progress', (payload) => applyCacheClearStatus(payload));
    if (stopped) void stop();
    else unlisten = stop;
  } catch {
    // The poll alone still follows the worker.
  }
}

export function resetCacheClearForTests(): void {
  stopWatcher?.();
  stopWatcher = null;
  busy = false;
  coordinator = null;
  lastSource = 'settings';
  ownOperationId = null;
  watcherEpoch = 0;
  handledAuthResets.clear();
  cacheClearStore.set({ ...IDLE });
}
