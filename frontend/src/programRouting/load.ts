// Loading and refreshing the native program-routing state: one call shared by
// every load and refresh in flight, answers taken only in order, pending
// switch operations ended by what the running kernel confirms, and the
// cadence of the refresh while the page is visible.
import { shownPath } from '../router/paths';
import type { ProgramHotState, ProgramRoutingState } from '../bridge/contract';
import { invoke, isDesktop } from '../bridge/ipc';
import { showNotice } from '../flows/notices';
import { errorMessageOf, t } from '../i18n';
import { appStore, isWindowsPlatform } from '../store/appState';
import { editorStore, type Operation } from './state';
import { isSnapshot } from './rules';
import { offerSnapshot } from './saveJobs';
import { programRoutingWanted } from './status';

export const OPERATION_UNKNOWN_MS = 15_000;
export const SWITCHING_STALE_MS = 30_000;
export const REFRESH_MS = 1_200;
export const FAST_REFRESH_MS = 1_000;
/** A state whose saved rules cannot be read is not taken (and counts as a failed refresh). */
export const INVALID_STATE = 'program_rules_state_invalid';

const num = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

function hotOf(state: ProgramRoutingState | null): Partial<ProgramHotState> {
  return state?.hot && typeof state.hot === 'object' ? state.hot : {};
}

/**
 * True when `next` may replace `held`: not older than the application's
 * intent revision, nor older than the held state by snapshot, intent,
 * applied, mode, state, control or accepted revision (missing values are 0).
 */
export function stateIsInOrder(next: ProgramRoutingState, held: ProgramRoutingState | null, runtimeIntentRevision: number): boolean {
  const intent = num(next.intentRevision);
  if (intent < num(runtimeIntentRevision)) return false;
  if (!held) return true;
  const heldIntent = num(held.intentRevision);
  if (intent < heldIntent) return false;
  const a = hotOf(next);
  const b = hotOf(held);
  const sameInstance = (a.instance ?? null) === (b.instance ?? null);
  if (intent === heldIntent) {
    if (num(next.snapshot?.revision) < num(held.snapshot?.revision)) return false;
    if (num(next.appliedIntentRevision) < num(held.appliedIntentRevision)) return false;
    if (sameInstance && num(a.modeRevision) < num(b.modeRevision)) return false;
  }
  if (sameInstance) {
    if (num(a.stateRevision) < num(b.stateRevision)) return false;
    if (num(a.controlRevision) < num(b.controlRevision)) return false;
    if (num(a.accepted?.sourceSavedRevision) < num(b.accepted?.sourceSavedRevision)) return false;
  }
  return true;
}

/** What becomes of a pending operation once `state` is accepted. */
export function settleOperation(operation: Operation | null, state: ProgramRoutingState, now: number): Operation | null {
  if (!operation) return null;
  if (!state.desiredRunning) return null;
  if (num(state.intentRevision) !== operation.intentRevision) return null;
  const hot = hotOf(state);
  const confirmed =
    hot.confirmedEnabled === operation.enabled &&
    num(hot.confirmedModeRevision) === num(hot.modeRevision) &&
    (!operation.enabled || hot.contentReady === true);
  if (confirmed) return null;
  if (operation.phase === 'switching' && now - operation.startedAt > OPERATION_UNKNOWN_MS) return { ...operation, phase: 'unknown' };
  return operation;
}

let inFlight: Promise<ProgramRoutingState | null> | null = null;

/** Accepts a state from any command that returns one; false when it was out of order. */
export function acceptState(next: ProgramRoutingState): boolean {
  if (next === null || typeof next !== 'object' || !isSnapshot(next.snapshot)) return false;
  const before = editorStore.get();
  if (!stateIsInOrder(next, before.native, appStore.get().runtimeIntentRevision)) return false;
  const previous = before.native;
  const oldHot = hotOf(previous);
  const newHot = hotOf(next);
  editorStore.set((state) => ({
    native: next,
    loadError: null,
    operation: settleOperation(state.operation, next, Date.now()),
  }));
  offerSnapshot(next.snapshot);
  // Program routing that is off, wanted off and off in the kernel, has
  // nothing to announce about its rules: they are only kept ready.
  if (!programRoutingWanted(editorStore.get())) return true;
  const hadProblem = Boolean(oldHot.error) || Boolean(previous?.syncError);
  const hasProblem = Boolean(newHot.error) || Boolean(next.syncError);
  if (hasProblem && !hadProblem) showNotice(t('program.hotLimited'), 'info');
  else if (previous && next.live && newHot.contentReady === true && oldHot.contentReady !== true) {
    showNotice(t(newHot.confirmedEnabled ? 'program.hotApplied' : 'program.preloaded'), 'success');
  }
  return true;
}

function recordLoadFailure(error: unknown): void {
  const message = errorMessageOf(error) || t('program.error');
  const now = Date.now();
  editorStore.set((state) => {
    const operation =
      state.operation?.phase === 'switching' && now - state.operation.startedAt > SWITCHING_STALE_MS
        ? { ...state.operation, phase: 'unknown' as const }
        : state.operation;
    const native = state.native ? { ...state.native, live: false, observationLimited: true } : null;
    return { loadError: message, native, operation };
  });
}

/** Reads the native state (one call shared by concurrent callers); null when it failed. */
export function refreshProgramRouting(): Promise<ProgramRoutingState | null> {
  if (inFlight) return inFlight;
  const call = (async () => {
    try {
      const next = await invoke('get_program_routing_state');
      if (next === null || typeof next !== 'object' || !isSnapshot(next.snapshot)) throw new Error(INVALID_STATE);
      acceptState(next);
      return editorStore.get().native;
    } catch (error) {
      recordLoadFailure(error);
      return null;
    } finally {
      inFlight = null;
    }
  })();
  inFlight = call;
  return call;
}

/** Loads the state once: a refresh unless one is held. */
export async function loadProgramRouting(): Promise<ProgramRoutingState | null> {
  const held = editorStore.get().native;
  if (held && !inFlight) return held;
  return refreshProgramRouting();
}

/** True once a native state was accepted. */
export function editorInitialized(): boolean {
  return editorStore.get().native !== null;
}

// ------------------------------------------------------------ cadence

const onWindows = () => isWindowsPlatform(appStore.get().deviceInfo.platform);

const FAST_PATHS = new Set(['/general-settings', '/program-routing']);

/** Milliseconds to the next refresh, or null while the page is hidden. */
export function refreshInterval(path: string, visible: boolean, proxyType: string): number | null {
  if (!visible) return null;
  if (FAST_PATHS.has(path) || (path === '/' && proxyType === 'tun')) return FAST_REFRESH_MS;
  return REFRESH_MS;
}

/** Keeps the state fresh while the page is visible; returns the stop function. */
export function watchProgramRouting(): () => void {
  if (!isDesktop()) return () => undefined;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;
  const schedule = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (stopped) return;
    const interval = refreshInterval(shownPath(window.location.pathname), document.visibilityState !== 'hidden', appStore.get().proxyType);
    if (interval === null) return;
    timer = setTimeout(() => {
      timer = null;
      if (onWindows()) void refreshProgramRouting().finally(schedule);
      else schedule();
    }, interval);
  };
  const onVisibility = () => {
    if (document.visibilityState === 'hidden' || !onWindows()) schedule();
    else void refreshProgramRouting().finally(schedule);
  };
  document.addEventListener('visibilitychange', onVisibility);
  if (onWindows()) void refreshProgramRouting().finally(schedule);
  else schedule();
  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
    document.removeEventListener('visibilitychange', onVisibility);
  };
}

export function resetLoadForTests(): void {
  inFlight = null;
}
