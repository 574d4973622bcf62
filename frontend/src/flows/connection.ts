// The connect button and the choice of a node. Connect and disconnect go
// through the runtime commands with the intent revision the page last saw;
// a node choice shows the chosen node at once and falls back to the previous
// one when the native side refuses it. In browser preview both are simulated.
import type { RuntimeView } from '../bridge/contract';
import { invoke, isDesktop } from '../bridge/ipc';
import { markTiming } from '../bridge/timing';
import { errorMessageOf, errorText, isOwnTextCode, portTakenText, t } from '../i18n';
import { appStore, authed, IDLE_SWITCH_STATE, switchingOf, type AppState } from '../store/appState';
import { isOpenToUser } from '../store/records';
import { settingsCommitsDone, settingsSettled } from '../store/settings';
import { flowHooks } from './hooks';
import { isTransitional, shownPhase, type BlockedReason } from './phase';
import { choiceOperationId, connectionOn } from './nodes';
import { showNotice } from './notices';
import {
  applyRuntimeView,
  beginNodeChoice,
  beginPress,
  endNodeChoice,
  endPress,
  latestNodeChoiceNumber,
  pressAnswered,
  putsFailureAway,
} from './runtimeView';

/** Where a flow sends the person: a path, and the return target of the sign-in screen. */
export type Navigate = (path: string, returnTo?: string) => void;

const TRANSITIONAL = new Set(['connecting', 'switching', 'reconnecting', 'stopping']);

export function inTransition(state: Pick<AppState, 'runtimeUiPhase'>): boolean {
  return TRANSITIONAL.has(state.runtimeUiPhase);
}

/** The phase counts as on: anything but off and error. */
function phaseOn(state: Pick<AppState, 'runtimeUiPhase'>): boolean {
  return state.runtimeUiPhase !== 'off' && state.runtimeUiPhase !== 'error';
}

let toggleRequest = 0;
let togglePending = false;
// The settings commits the runtime state was last read after.
let commitsSeenByRuntimeRead = 0;

/** Why the button does nothing now; null when it acts. */
export function connectBlocked(state: AppState): BlockedReason {
  if (inTransition(state)) return 'transition';
  if (togglePending) return 'pending';
  if (isTransitional(shownPhase(state))) return 'transition';
  if (!state.nodeListReady && state.nodes.length === 0) return 'loading';
  if (!phaseOn(state) && !state.nodes.some((node) => node.id === state.activeNodeId)) return 'noNode';
  return null;
}

/** A node closed to the user: the notice, then the plans (or the sign-in screen on the way there). */
function offerPlans(navigate: Navigate): void {
  showNotice(t('node.unavailable'));
  if (authed()) navigate('/plans');
  else navigate('/login', '/plans');
}

const nextFrame = () =>
  new Promise<void>((resolve) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => resolve());
    else setTimeout(resolve, 16);
  });

function contextOf(state: AppState) {
  return [state.authEpoch, state.activeNodeId, state.proxyType, state.runtimeIntentRevision].join('|');
}

/** The text the button's failure shows: the error's own, only the native side's codes mapped. */
function connectFailureText(error: unknown): string {
  const message = errorMessageOf(error);
  const language = appStore.get().language;
  if (message.startsWith('program_rules_') || isOwnTextCode(message)) return errorText(message, language);
  return portTakenText(message, language) ?? (message || t('proxy.toggleFailed'));
}

/** Connect or disconnect, as the Home button asks. */
export async function toggleConnection(navigate: Navigate): Promise<void> {
  const start = appStore.get();
  if (connectBlocked(start) !== null) return;
  const on = phaseOn(start);
  if (!on) {
    const active = start.nodes.find((node) => node.id === start.activeNodeId);
    if (!active || !isOpenToUser(active, start.user.allow)) {
      offerPlans(navigate);
      return;
    }
  }
  const request = ++toggleRequest;
  markTiming(on ? 'disconnect:pressed' : 'connect:pressed');
  togglePending = true;
  const intent = on ? 'disconnecting' : 'connecting';
  appStore.set({ connectionIntent: intent });
  beginPress(intent, start.runtimeUiPhase === 'error');
  try {
    await nextFrame();
    const changed = await settingsChangedSinceRead();
    let settled = changed ? await readRuntimeAfresh(start) : appStore.get();
    checkStillAsPressed(start, settled, on);
    const preparedFor = appStore.get().proxyType;
    const prepared = await flowHooks().prepareConnect(on || inTransition(appStore.get()));
    if (changed) {
      // The settings change may have moved the native side meanwhile (the
      // intent revision above all): the press acts on what it holds now.
      settled = await readRuntimeAfresh(start);
      checkStillAsPressed(start, settled, on);
    }
    const now = appStore.get();
    const sameContext = contextOf(now) === contextOf(settled) && now.proxyType === preparedFor;
    if (request !== toggleRequest || !sameContext) throw new Error(t('program.contextChanged'));
    flowHooks().queueTelemetry('ui.toggle_connection', on ? 'disconnect' : 'connect', {
      phase: now.runtimeUiPhase,
      proxyType: now.proxyType,
      editorLoaded: prepared.editorLoaded,
    });
    markTiming('toggle:sent');
    const view = await runToggle(now, on, prepared);
    markTiming('toggle:answered');
    const staged = stagedRevisionOf(view, now.runtimeIntentRevision);
    if (request === toggleRequest) pressAnswered(staged);
    applyRuntimeView(view, { epoch: now.authEpoch });
    if (staged === null) settleUnchangedAnswer(view, intent);
  } catch (error) {
    if (request === toggleRequest) endPress();
    appStore.set({ connectionIntent: 'idle' });
    const message = errorMessageOf(error);
    if (message.toLowerCase().includes('administrator privileges')) {
      await relaunchElevated();
      return;
    }
    showNotice(connectFailureText(error));
  } finally {
    if (request === toggleRequest) togglePending = false;
  }
}

/** The intent revision the answer staged beyond the one the press was sent with (null: none). */
function stagedRevisionOf(view: unknown, sentWith: number): number | null {
  const revision = view !== null && typeof view === 'object' ? (view as { intentRevision?: unknown }).intentRevision : undefined;
  return typeof revision === 'number' && Number.isSafeInteger(revision) && revision > sentWith ? revision : null;
}

/**
 * The answer may equal a view already applied (dropped as a duplicate): when
 * it still shows the phase the press was made in, the press is over all the same.
 */
function settleUnchangedAnswer(view: unknown, intent: 'connecting' | 'disconnecting'): void {
  const phase = view !== null && typeof view === 'object' ? (view as { runtimeUiPhase?: unknown }).runtimeUiPhase : undefined;
  const state = appStore.get();
  if (state.connectionIntent !== intent || phase !== state.runtimeUiPhase) return;
  const unchanged = intent === 'connecting' ? phase === 'off' || phase === 'error' : phase === 'off';
  if (unchanged) appStore.set({ connectionIntent: 'idle' });
}

/**
 * The runtime moved away from what the press was made on: the press is
 * refused. A press in an error puts the failure away, so the runtime host's
 * own clean-up of that failure ("stopping") goes its way: the press goes on,
 * as a disconnect.
 */
function checkStillAsPressed(start: AppState, now: AppState, on: boolean): void {
  const moved = phaseOn(now) !== on && !putsFailureAway(start.runtimeUiPhase === 'error', now.runtimeUiPhase);
  if (now.authEpoch !== start.authEpoch || now.activeNodeId !== start.activeNodeId || moved) {
    throw new Error(t('program.contextChanged'));
  }
  // The state read again says "off" still; the click's own intent stays shown.
  if (now.connectionIntent === 'idle') appStore.set({ connectionIntent: on ? 'disconnecting' : 'connecting' });
}

/**
 * A connection type or mode change still running finishes first; true when
 * a settings commit reached the native side since the runtime was last read
 * for a press (each commit may move the intent revision there, and the
 * revision the page saw before it would be refused as stale).
 */
async function settingsChangedSinceRead(): Promise<boolean> {
  await settingsSettled();
  return isDesktop() && settingsCommitsDone() !== commitsSeenByRuntimeRead;
}

/** The runtime state read again; returns the state the press then acts on. */
async function readRuntimeAfresh(start: AppState): Promise<AppState> {
  const commits = settingsCommitsDone();
  try {
    const view = await invoke('get_runtime_state');
    commitsSeenByRuntimeRead = commits;
    applyRuntimeView(view, { epoch: start.authEpoch });
  } catch {
    // The toggle itself then tells what is wrong.
  }
  return appStore.get();
}

async function runToggle(state: AppState, on: boolean, prepared: PreparedConnect): Promise<unknown> {
  if (!isDesktop()) return simulateToggle(on);
  if (!prepared.editorLoaded) return invoke('toggle_runtime');
  if (on || inTransition(state)) return invoke('disconnect_runtime');
  const args: { programTarget?: Record<string, unknown>; expectedIntentRevision: number } = {
    expectedIntentRevision: state.runtimeIntentRevision,
  };
  if (state.proxyType !== 'proxy' && prepared.programTarget) args.programTarget = prepared.programTarget;
  return invoke('toggle_runtime', args);
}

/** Missing administrator rights: the pending program rules saved, then the app restarts elevated. */
async function relaunchElevated(): Promise<void> {
  try {
    await flowHooks().savePendingProgramRules();
    await invoke('elevate_and_relaunch_app');
  } catch (error) {
    showNotice(errorMessageOf(error) || t('proxy.elevationRestartFailed'));
  }
}

export interface PreparedConnect {
  /** The program-routing editor has loaded its rules. */
  editorLoaded: boolean;
  /** The frozen program target for a TUN connect. */
  programTarget?: Record<string, unknown>;
}

// ------------------------------------------------------------ browser preview

let simulatedRevision = 0;

/** Browser preview has no runtime: the view a real connect or disconnect would settle on. */
function simulateToggle(on: boolean): Partial<RuntimeView> {
  const state = appStore.get();
  simulatedRevision = Math.max(simulatedRevision, state.runtimeIntentRevision) + 1;
  return {
    intentRevision: simulatedRevision,
    appliedIntentRevision: simulatedRevision,
    activeNodeId: state.activeNodeId,
    runtimeStatus: on ? 'off' : 'connected',
    proxyStatus: on ? 'off' : 'on',
    runtimeUiPhase: on ? 'off' : 'connected',
    connectionStartedAt: on ? null : new Date().toISOString(),
    lastTransitionAt: new Date().toISOString(),
    lastTransitionReason: on ? 'disconnect requested' : 'connect requested',
  } as Partial<RuntimeView>;
}

// ------------------------------------------------------------ node choice

/** Select (connection off) or switch (connection on) to `nodeId`, from the node strip or the Nodes screen. */
export async function chooseNode(nodeId: string, navigate: Navigate): Promise<void> {
  const state = appStore.get();
  if (state.diagnosticRunActive || switchingOf(state).isSwitchingNode || state.activeNodeId === nodeId) return;
  const node = state.nodes.find((candidate) => candidate.id === nodeId);
  if (!node) {
    showNotice(t('node.invalid'));
    return;
  }
  if (!isOpenToUser(node, state.user.allow)) {
    offerPlans(navigate);
    return;
  }
  if (node.valid === false) {
    showNotice(node.invalidReason || t('node.invalid'));
    return;
  }
  appStore.set({ diagnosticNodeSelectionBlocked: false });
  const switching = connectionOn(state);
  const epoch = state.authEpoch;
  const choice = beginNodeChoice(nodeId);
  appStore.set(
    switching
      ? {
          activeNodeId: nodeId,
          switchState: {
            ...appStore.get().switchState,
            phase: 'switching',
            pendingNodeId: nodeId,
            lastSuccessfulNodeId: choice.fallbackNodeId,
            message: 'runtime.phase.switching',
          },
        }
      : { activeNodeId: nodeId },
  );
  const action = switching ? 'node-switch' : 'select-only';
  const event = switching ? 'ui.switch_node' : 'ui.select_node';
  const operationId = choiceOperationId(action, choice.number);
  const details = { nodeId, operationId, fallbackNodeId: choice.fallbackNodeId };
  const hooks = flowHooks();
  hooks.queueTelemetry(event, switching ? 'switch node' : 'select node', details, true);
  // A newer choice (still pending or already settled) decides what shows.
  const newerPending = () => latestNodeChoiceNumber() !== choice.number;
  let view: unknown;
  try {
    view = isDesktop()
      ? await invoke(switching ? 'switch_node' : 'select_node', { nodeId, operationId })
      : simulateChoice(nodeId, switching);
  } catch (error) {
    if (newerPending()) return;
    endNodeChoice(choice.number);
    appStore.set({
      activeNodeId: choice.fallbackNodeId,
      ...(switching ? { switchState: IDLE_SWITCH_STATE } : {}),
    });
    hooks.queueTelemetry(`${event}.failed`, errorMessageOf(error), details, true);
    const message = errorMessageOf(error);
    showNotice(isOwnTextCode(message) ? errorText(message, appStore.get().language) : message || t(switching ? 'proxy.switchFailed' : 'proxy.selectFailed'));
    return;
  }
  hooks.queueTelemetry(`${event}.completed`, 'done', details, true);
  if (newerPending()) return;
  const record = view !== null && typeof view === 'object' ? (view as Record<string, unknown>) : {};
  const switchState = record.switchState !== null && typeof record.switchState === 'object' ? (record.switchState as Record<string, unknown>) : {};
  const failed = switchState.phase === 'failed' || switchState.phase === 'rolledBack' || record.runtimeUiPhase === 'error';
  endNodeChoice(choice.number);
  if (!failed && record.activeNodeId !== nodeId) return;
  applyRuntimeView(view, { epoch });
  if (switching && switchState.phase === 'rolledBack') {
    const text = [switchState.lastError, switchState.message].find((value) => typeof value === 'string' && value !== '');
    showNotice((text as string | undefined) ?? t('proxy.switchRolledBack'), 'info');
  }
}

function simulateChoice(nodeId: string, switching: boolean): Partial<RuntimeView> {
  const state = appStore.get();
  simulatedRevision = Math.max(simulatedRevision, state.runtimeIntentRevision) + 1;
  return {
    intentRevision: simulatedRevision,
    appliedIntentRevision: simulatedRevision,
    activeNodeId: nodeId,
    runtimeStatus: state.runtimeStatus,
    runtimeUiPhase: state.runtimeUiPhase,
    switchState: { ...IDLE_SWITCH_STATE, phase: switching ? 'idle' : 'idle', lastSuccessfulNodeId: nodeId },
    lastTransitionAt: new Date().toISOString(),
  } as Partial<RuntimeView>;
}

export function resetConnectionForTests(): void {
  commitsSeenByRuntimeRead = 0;
  toggleRequest = 0;
  togglePending = false;
  simulatedRevision = 0;
}
