// The connection's phase as every part of the page shows it: the Home button,
// the status card, the switching overlay and the program-routing line all
// read it from here, so none of them can say "Connected" while another says
// "Connecting...". The runtime's own transitional phase wins; then a node
// switch this page started; then a connect or disconnect this page asked
// for and the runtime has not taken up yet.
import type { RuntimeUiPhase } from '../bridge/contract';
import { switchingOf, type AppState } from '../store/appState';

export type PhaseInput = Pick<AppState, 'runtimeUiPhase' | 'connectionIntent' | 'switchState'>;

const TRANSITIONAL: ReadonlySet<RuntimeUiPhase> = new Set(['connecting', 'switching', 'reconnecting', 'stopping']);

export function isTransitional(phase: RuntimeUiPhase): boolean {
  return TRANSITIONAL.has(phase);
}

/** The phase the page shows now. */
export function shownPhase(state: PhaseInput): RuntimeUiPhase {
  const phase = state.runtimeUiPhase;
  if (isTransitional(phase)) return phase;
  if (phase === 'connected' && switchingOf(state).isSwitchingNode) return 'switching';
  if (state.connectionIntent === 'connecting' && (phase === 'off' || phase === 'error')) return 'connecting';
  if (state.connectionIntent === 'disconnecting' && phase === 'connected') return 'stopping';
  return phase;
}

/** The text key of a shown phase (the card's line, the button's first line, the overlay). */
export function phaseKey(phase: RuntimeUiPhase): string {
  return phase === 'off' ? 'toggle.off' : `runtime.phase.${phase}`;
}

/** Why the button does nothing (see `connectBlocked`), as far as its label tells. */
export type BlockedReason = 'transition' | 'pending' | 'loading' | 'noNode' | null;

/**
 * The Home button's two lines: the shown phase, and what a click does; no
 * promise of a click while the button is disabled or in a transition.
 */
export function connectLabel(phase: RuntimeUiPhase, blocked: BlockedReason): { state: string; hint: string | null } {
  const state = phase === 'connected' ? 'toggle.on' : phaseKey(phase);
  if (isTransitional(phase) || blocked === 'transition' || blocked === 'pending') return { state, hint: null };
  if (blocked === 'noNode') return { state, hint: 'home.noNode' };
  if (blocked === 'loading') return { state, hint: 'common.loading' };
  // In an error the connection is still wanted: a press takes it down (the
  // failure put away), it does not connect; a further press connects.
  return { state, hint: phase === 'connected' || phase === 'error' ? 'toggle.hintDisable' : 'toggle.hintEnable' };
}
