// Runtime views (events, command results and polls) applied to the store in
// order: views of a passed auth epoch, views contradicting a fresh local node
// choice, duplicates and views older by revision are dropped. The view is
// untrusted: only the listed fields are read, each with its type checked.
import type { IpStrategy, RuntimeUiPhase } from '../bridge/contract';
import { invoke, isDesktop, listen, type Unlisten } from '../bridge/ipc';
import { markTiming } from '../bridge/timing';
import { appStore, type AppState, type StoreNode } from '../store/appState';
import { isCurrentEpoch } from '../store/session';
import { rereadSettings } from '../store/settings';
import { noticeForeignIntentRefused } from './notices';
import { flowHooks } from './hooks';

type Fields = Record<string, unknown>;

/** How long a local node choice holds back views that name another node. */
export const PENDING_CHOICE_MS = 15_000;
/** The runtime poll's period, and the quiet time after an event that skips a poll. */
export const RUNTIME_POLL_MS = 30_000;
export const RUNTIME_EVENT_QUIET_MS = 25_000;

declare global {
  interface Window {
    __pyrroxLastRuntimeEventAt?: number;
  }
}

export interface PendingChoice {
  /** The choice's number; a newer choice supersedes an older one. */
  number: number;
  nodeId: string;
  /** The node shown again when the choice fails. */
  fallbackNodeId: string | null;
  startedAt: number;
}

let pendingChoice: PendingChoice | null = null;
let choiceCounter = 0;
let lastSignature: string | null = null;
// The store keeps no session flag; telemetry still reports when it changes.
let lastSessionActive: boolean | null = null;
/**
 * How long a press whose intent the native side took keeps its phase while
 * the runtime still shows the one it was pressed in.
 */
export const PRESS_HOLD_MS = 30_000;

// The press of the connect button under way: the button keeps saying what
// was asked ("Connecting...", "Stopping...") until the runtime leaves the
// phase it was pressed in, reports an error for the press's own intent, the
// press fails, or the bound passes after the native side took it. A view
// still of that phase is no outcome of it: on a busy machine the toggle's own
// answer, or a state the runtime host wrote before it took the new intent,
// comes while the host has not yet said anything of the press.
interface Press {
  intent: 'connecting' | 'disconnecting';
  /** Pressed in a connection error: the native side may put the failure away instead of connecting. */
  inError: boolean;
  /** The intent revision the native side staged for the press, once it answered. */
  revision: number | null;
  bound: ReturnType<typeof setTimeout> | null;
}
let press: Press | null = null;

/** A connect or disconnect press begins (it ends any earlier one). */
export function beginPress(intent: 'connecting' | 'disconnecting', inError = false): void {
  endPress();
  press = { intent, inError, revision: null, bound: null };
}

/**
 * A press made in a connection error puts the failure away: a runtime now
 * "stopping" (its host's clean-up of the failure, or the put-away itself)
 * goes the press's way.
 */
export function putsFailureAway(pressedInError: boolean, phase: RuntimeUiPhase): boolean {
  return pressedInError && phase === 'stopping';
}

/** The press is over (it failed, or the runtime gave its outcome). */
export function endPress(): void {
  if (press?.bound) clearTimeout(press.bound);
  press = null;
}

/**
 * The native side answered the press with the intent revision it staged
 * (null: it staged nothing new, and the answer is the outcome). A staged press
 * holds its phase until the runtime moves, at most `PRESS_HOLD_MS`; then the
 * button shows the runtime's phase as it is.
 */
export function pressAnswered(revision: number | null): void {
  const answered = press;
  if (!answered) return;
  if (revision === null) {
    endPress();
    return;
  }
  answered.revision = revision;
  if (answered.bound) clearTimeout(answered.bound);
  answered.bound = setTimeout(() => {
    if (press !== answered) return;
    press = null;
    const state = appStore.get();
    if (state.connectionIntent === answered.intent && !isTransitionalPhase(state.runtimeUiPhase)) {
      appStore.set({ connectionIntent: 'idle' });
    }
  }, PRESS_HOLD_MS);
}

const TRANSITIONAL_PHASES: readonly RuntimeUiPhase[] = ['connecting', 'reconnecting', 'switching', 'stopping'];
const isTransitionalPhase = (phase: RuntimeUiPhase) => TRANSITIONAL_PHASES.includes(phase);

/**
 * Whether the view still shows the phase the press under way was made in,
 * written before the runtime took the press's intent; a view that ends the
 * press ends it here. A transitional phase ends it only once the runtime took
 * the intent (before, it may be the native side's own staging). Once taken,
 * the view is the runtime's outcome of the press, whatever its phase: a press
 * in an error that the native side answered by putting the failure away ends
 * "off".
 */
function viewHoldsPress(phase: RuntimeUiPhase, view: Fields): boolean {
  if (!press) return false;
  // A failure being put away: an "off" or an error still to come is no
  // connect's, and "Connecting..." never follows "Disconnecting...".
  if (press.intent === 'connecting' && putsFailureAway(press.inError, phase)) press.intent = 'disconnecting';
  const held: readonly RuntimeUiPhase[] = press.intent === 'connecting' ? ['off', 'error'] : ['connected'];
  const taken = press.revision !== null && revisionOf(view.appliedIntentRevision) >= press.revision;
  const holds = held.includes(phase) && !taken;
  if (!holds && (taken || !isTransitionalPhase(phase))) endPress();
  return holds && press !== null;
}

/**
 * Records a local node choice (select or switch) made now; the fallback is
 * that of a still pending choice, else the active node.
 */
export function beginNodeChoice(nodeId: string): PendingChoice {
  const now = Date.now();
  const live = pendingChoice !== null && now - pendingChoice.startedAt < PENDING_CHOICE_MS ? pendingChoice : null;
  choiceCounter += 1;
  pendingChoice = {
    number: choiceCounter,
    nodeId,
    fallbackNodeId: live ? live.fallbackNodeId : appStore.get().activeNodeId,
    startedAt: now,
  };
  return pendingChoice;
}

/** The number of the latest node choice made (0 before the first). */
export function latestNodeChoiceNumber(): number {
  return choiceCounter;
}

export function currentNodeChoice(): PendingChoice | null {
  return pendingChoice;
}

/** Ends a choice (applied or failed) unless a newer one took its place. */
export function endNodeChoice(number: number): void {
  if (pendingChoice?.number === number) pendingChoice = null;
}

const fieldsOf = (value: unknown): Fields | null =>
  value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Fields) : null;
const textOrNull = (value: unknown): string | null => (typeof value === 'string' ? value : null);
const finiteOrNull = (value: unknown): number | null =>
  typeof value === 'number' && Number.isFinite(value) ? value : null;

/** A revision: a safe positive integer, anything else counts as 0. */
function revisionOf(value: unknown): number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value > 0 ? value : 0;
}

const PHASES: readonly RuntimeUiPhase[] = ['off', 'connecting', 'reconnecting', 'switching', 'stopping', 'connected', 'error'];
const STRATEGIES: readonly IpStrategy[] = ['ipv4', 'ipv6', 'auto'];

function isFailure(view: Fields): boolean {
  const phase = fieldsOf(view.switchState)?.phase;
  return phase === 'failed' || phase === 'rolledBack' || view.runtimeUiPhase === 'error';
}

function runtimeNodes(value: unknown): StoreNode[] {
  if (!Array.isArray(value)) return [];
  const nodes: StoreNode[] = [];
  for (const entry of value) {
    const node = fieldsOf(entry);
    if (!node || typeof node.id !== 'string' || node.id === '') continue;
    nodes.push({
      id: node.id,
      name: typeof node.name === 'string' ? node.name : node.id,
      icon: textOrNull(node.icon),
      ipStrategy: STRATEGIES.includes(node.ipStrategy as IpStrategy) ? (node.ipStrategy as IpStrategy) : 'ipv4',
      delay: finiteOrNull(node.delay),
      valid: node.valid === true,
      invalidReason: textOrNull(node.invalidReason),
      allows: Array.isArray(node.allows) ? node.allows.filter((g): g is string => typeof g === 'string') : [],
    });
  }
  return nodes;
}

/** What the user can see of a view, as one text, plus whether its nodes are taken. */
export function runtimeViewSignature(view: Fields, trustedNodes: boolean): string {
  const health = fieldsOf(view.proxyHealth) ?? {};
  const sw = fieldsOf(view.switchState) ?? {};
  const nodes = Array.isArray(view.nodes) ? view.nodes : [];
  const visible = {
    intentRevision: view.intentRevision,
    appliedIntentRevision: view.appliedIntentRevision,
    proxyStatus: view.proxyStatus,
    runtimeStatus: view.runtimeStatus,
    runtimeUiPhase: view.runtimeUiPhase,
    activeNodeId: view.activeNodeId,
    sessionActive: view.sessionActive,
    proxyType: view.proxyType,
    proxyMode: view.proxyMode,
    killSwitchEnabled: view.killSwitchEnabled,
    nodes: nodes.map((entry) => {
      const node = fieldsOf(entry) ?? {};
      return [node.id, node.name, node.ipStrategy, node.delay, node.valid, node.invalidReason];
    }),
    proxyHealth: [health.socksPort, health.httpPort, health.processRunning, health.portsReady],
    switchState: [sw.phase, sw.pendingNodeId, sw.attempts, sw.maxAttempts, sw.lastSuccessfulNodeId, sw.message, sw.lastError, sw.updatedAt],
    connectionStartedAt: view.connectionStartedAt,
    failureReason: view.failureReason,
    lastTransitionAt: view.lastTransitionAt,
    lastTransitionReason: view.lastTransitionReason,
    networkChangeReason: view.networkChangeReason,
  };
  return `${JSON.stringify(visible)}|nodes=${trustedNodes ? 'trusted' : 'ignored'}`;
}

/** Whether a view comes after the state by revision (and, on a tie, by transition time). */
export function viewIsInOrder(view: Fields, state: Pick<AppState, 'runtimeIntentRevision' | 'runtimeAppliedIntentRevision' | 'lastTransitionAt'>): boolean {
  const viewIntent = revisionOf(view.intentRevision);
  const viewApplied = revisionOf(view.appliedIntentRevision);
  const stateIntent = revisionOf(state.runtimeIntentRevision);
  const stateApplied = revisionOf(state.runtimeAppliedIntentRevision);
  if (stateIntent === 0 && stateApplied === 0) return true;
  if (viewIntent === 0 && viewApplied === 0) return false;
  if (viewIntent !== stateIntent) return viewIntent > stateIntent;
  if (viewApplied !== stateApplied) return viewApplied > stateApplied;
  const viewAt = typeof view.lastTransitionAt === 'string' ? Date.parse(view.lastTransitionAt) : NaN;
  const stateAt = state.lastTransitionAt !== null ? Date.parse(state.lastTransitionAt) : NaN;
  return !(Number.isFinite(viewAt) && Number.isFinite(stateAt) && viewAt < stateAt);
}

function mergeFields<T extends object>(current: T, value: unknown, keep: (key: string, field: unknown) => boolean): T {
  const incoming = fieldsOf(value);
  if (!incoming) return current;
  const merged: Fields = { ...(current as Fields) };
  for (const [key, field] of Object.entries(incoming)) if (keep(key, field)) merged[key] = field;
  return merged as T;
}

const sameType = (current: Fields) => (key: string, field: unknown) =>
  !(key in current) || current[key] === null || field === null || typeof field === typeof current[key];

export interface ApplyOptions {
  /** The auth epoch the call that brought the view started in. */
  epoch?: number;
  /** The view's node list replaces the store's (the bootstrap's first view, `apply_nodes` results). */
  trustedNodes?: boolean;
}

/** Applies a runtime view; false when it was dropped. */
export function applyRuntimeView(value: unknown, options: ApplyOptions = {}): boolean {
  const view = fieldsOf(value);
  if (!view) return false;
  if (options.epoch !== undefined && !isCurrentEpoch(options.epoch)) return false;
  const trusted = options.trustedNodes === true;

  if (pendingChoice) {
    if (Date.now() - pendingChoice.startedAt >= PENDING_CHOICE_MS) pendingChoice = null;
    else if (view.activeNodeId !== pendingChoice.nodeId && !isFailure(view)) return false;
  }

  const signature = runtimeViewSignature(view, trusted);
  if (signature === lastSignature) return false;
  const state = appStore.get();
  if (!viewIsInOrder(view, state)) {
    // The list `apply_nodes` just committed is newer than any view, even one
    // that lost the race to an event by revision.
    if (trusted && Array.isArray(view.nodes)) appStore.set({ nodes: runtimeNodes(view.nodes) });
    return false;
  }
  lastSignature = signature;

  const change: Partial<AppState> = {};
  const phase = PHASES.includes(view.runtimeUiPhase as RuntimeUiPhase) ? (view.runtimeUiPhase as RuntimeUiPhase) : null;
  if (phase !== null) {
    change.runtimeUiPhase = phase;
    const connectedButStopping =
      phase === 'connected' && view.runtimeStatus !== 'connected' && state.connectionIntent === 'disconnecting';
    const beforePress = viewHoldsPress(phase, view);
    if ((phase === 'off' || phase === 'error' || phase === 'connected') && !connectedButStopping && !beforePress) {
      change.connectionIntent = 'idle';
    }
  }
  change.runtimeIntentRevision = revisionOf(view.intentRevision);
  change.runtimeAppliedIntentRevision = revisionOf(view.appliedIntentRevision);
  if ('activeNodeId' in view) change.activeNodeId = textOrNull(view.activeNodeId);
  if (typeof view.proxyStatus === 'string') change.proxyStatus = view.proxyStatus;
  if (typeof view.runtimeStatus === 'string') change.runtimeStatus = view.runtimeStatus;
  if (view.proxyType === 'proxy' || view.proxyType === 'tun') change.runtimeProxyType = view.proxyType;
  for (const key of ['failureReason', 'lastTransitionAt', 'lastTransitionReason', 'networkChangeReason', 'ipStrategyFallbackReason'] as const) {
    if (key in view) change[key] = textOrNull(view[key]);
  }
  for (const key of ['startedAt', 'startupTiming', 'baseNetwork', 'sessionBaseline', 'ipv6EgressState', 'coreDialState'] as const) {
    if (key in view) change[key] = view[key] ?? null;
  }
  for (const key of ['requestedIpStrategy', 'effectiveIpStrategy'] as const) {
    if (STRATEGIES.includes(view[key] as IpStrategy)) change[key] = view[key] as IpStrategy;
  }
  if ('connectionStartedAt' in view) {
    const at = typeof view.connectionStartedAt === 'string' ? Date.parse(view.connectionStartedAt) : NaN;
    change.connectionStartedAt = Number.isFinite(at) ? at : null;
  }
  if ('sessionActive' in view) change.sessionActive = view.sessionActive === true;
  change.deviceInfo = mergeFields(state.deviceInfo, view.deviceInfo, (_key, field) => typeof field === 'string');
  change.switchState = mergeFields(state.switchState, view.switchState, sameType(state.switchState as unknown as Fields));
  change.proxyHealth = mergeFields(state.proxyHealth, view.proxyHealth, sameType(state.proxyHealth as unknown as Fields));
  change.dnsState = mergeFields(state.dnsState, view.dnsState, () => true);
  change.protectionPlan = mergeFields(state.protectionPlan, view.protectionPlan, () => true);
  change.enforcementState = mergeFields(state.enforcementState, view.enforcementState, () => true);
  if (trusted && Array.isArray(view.nodes)) change.nodes = runtimeNodes(view.nodes);
  appStore.set(change);

  const after = appStore.get();
  const sessionActive = view.sessionActive === true;
  const sessionChanged = lastSessionActive !== sessionActive;
  lastSessionActive = sessionActive;
  const hooks = flowHooks();
  if (
    hooks.manualDiagnosticsActive() &&
    (state.runtimeUiPhase !== after.runtimeUiPhase ||
      state.runtimeStatus !== after.runtimeStatus ||
      state.activeNodeId !== after.activeNodeId ||
      state.runtimeIntentRevision !== after.runtimeIntentRevision ||
      state.runtimeAppliedIntentRevision !== after.runtimeAppliedIntentRevision ||
      sessionChanged)
  ) {
    hooks.queueTelemetry('ui.runtime_state_applied', 'runtime state applied', {
      phase: after.runtimeUiPhase,
      status: after.runtimeStatus,
      sessionActive,
      activeNodeId: after.activeNodeId,
      intentRevision: after.runtimeIntentRevision,
      appliedIntentRevision: after.runtimeAppliedIntentRevision,
    });
  }
  return true;
}

/** Asks for the runtime state now and applies it; failures are left to the next poll. */
export async function pollRuntimeState(): Promise<void> {
  if (!isDesktop()) return;
  try {
    applyRuntimeView(await invoke('get_runtime_state'));
  } catch {
    // A missed poll changes nothing; the next one or an event catches up.
  }
}

/**
 * Keeps the runtime state fresh: listens to "runtime-state-updated", polls
 * every 30 s while the page is visible (skipped after an event in the last
 * 25 s), and polls whenever the page becomes visible; keeps whether the native
 * side can read the runtime's state ("runtime-state-unreadable") and tells a
 * state file another program wrote ("runtime-state-refused"), and reads the
 * settings again when another program rewrote their file ("settings-changed").
 * Returns the stop function.
 */
export function watchRuntimeState(): () => void {
  if (!isDesktop()) return () => undefined;
  let stopped = false;
  const unlistens: Unlisten[] = [];
  // A listener that arrives after the stop is stopped at once.
  const keep = (listening: Promise<Unlisten>) =>
    listening.then(
      (stop) => {
        if (stopped) void stop().catch(() => undefined);
        else unlistens.push(stop);
      },
      () => undefined,
    );
  let eventStatus: unknown;
  void keep(
    listen('runtime-state-updated', (payload) => {
      window.__pyrroxLastRuntimeEventAt = Date.now();
      const status = (payload as { runtimeStatus?: unknown } | null)?.runtimeStatus;
      if (typeof status === 'string' && status !== eventStatus) markTiming(`runtime-event:${status}`);
      eventStatus = status;
      applyRuntimeView(payload);
    }),
  );
  void keep(listen('runtime-state-refused', () => noticeForeignIntentRefused()));
  void keep(
    listen('runtime-state-unreadable', (payload) => {
      const unreadable = payload === true;
      if (appStore.get().runtimeStateUnreadable !== unreadable) appStore.set({ runtimeStateUnreadable: unreadable });
    }),
  );
  void keep(listen('settings-changed', () => void rereadSettings().catch(() => undefined)));
  const timer = setInterval(() => {
    if (document.visibilityState === 'hidden') return;
    const lastEvent = window.__pyrroxLastRuntimeEventAt;
    if (typeof lastEvent === 'number' && Date.now() - lastEvent < RUNTIME_EVENT_QUIET_MS) return;
    void pollRuntimeState();
  }, RUNTIME_POLL_MS);
  const onVisible = () => {
    if (document.visibilityState === 'visible') void pollRuntimeState();
  };
  document.addEventListener('visibilitychange', onVisible);
  void pollRuntimeState();
  return () => {
    stopped = true;
    clearInterval(timer);
    document.removeEventListener('visibilitychange', onVisible);
    for (const stop of unlistens.splice(0)) void stop().catch(() => undefined);
  };
}

export function resetRuntimeViewsForTests(): void {
  endPress();
  pendingChoice = null;
  choiceCounter = 0;
  lastSignature = null;
  lastSessionActive = null;
  delete window.__pyrroxLastRuntimeEventAt;
}
