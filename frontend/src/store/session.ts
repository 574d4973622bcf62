// The auth epoch: a counter that every change of who is signed in advances.
// Asynchronous results that touch the session, the user, the nodes or their
// flags carry the epoch they started in and are applied only while it is
// still the current one.
import type { SessionSummary } from '../bridge/contract';
import { appStore } from './appState';
import { NO_SESSION, NO_USER, sessionSummaryOf } from './records';

export function currentAuthEpoch(): number {
  return appStore.get().authEpoch;
}

export function isCurrentEpoch(epoch: number): boolean {
  return appStore.get().authEpoch === epoch;
}

export interface EpochStart {
  /** Also forget the session and the user (sign-out, unauthorized answers). */
  clearSession?: boolean;
  /** Mark the new epoch as a sign-in transition, which the re-sync waits for. */
  transition?: boolean;
}

/**
 * Starts a new auth epoch: the per-epoch flags (remote session, remote data,
 * node list ready) and the transition mark are cleared, a shown notice of
 * another epoch goes, and while a diagnostics run is active the
 * preferred-node selection is blocked.
 */
export function startAuthEpoch(options: EpochStart = {}): number {
  const state = appStore.get();
  const epoch = state.authEpoch + 1;
  appStore.set({
    authEpoch: epoch,
    remoteSessionReady: false,
    remoteDataReady: false,
    nodeListReady: false,
    authSessionTransitionInProgress: options.transition === true,
    ...(state.diagnosticRunActive ? { diagnosticNodeSelectionBlocked: true } : {}),
    ...(options.clearSession ? { auth: NO_SESSION, user: NO_USER } : {}),
    ...(state.notice !== null && state.notice.authEpoch !== null ? { notice: null } : {}),
  });
  return epoch;
}

/** Stores a session summary for `epoch`; false (nothing changed) when the epoch has moved on. */
export function storeSessionSummary(epoch: number, summary: unknown): boolean {
  if (!isCurrentEpoch(epoch)) return false;
  const auth: SessionSummary = sessionSummaryOf(summary);
  appStore.set({ auth });
  return true;
}

/** Sets one of an epoch's flags, only while that epoch is current. */
export function markForEpoch(
  epoch: number,
  flags: Partial<{ remoteSessionReady: boolean; remoteDataReady: boolean; nodeListReady: boolean }>,
): boolean {
  if (!isCurrentEpoch(epoch)) return false;
  // Remote data implies a synced remote session.
  appStore.set(flags.remoteDataReady ? { ...flags, remoteSessionReady: true } : flags);
  return true;
}
