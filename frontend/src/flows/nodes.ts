// The node list's commit to the native side and the choice of the preferred
// node. A commit happens only while its auth epoch is current and carries the
// session operation epoch it was made under, so a list of a passed session is
// never committed.
import type { NodeQualitySummary, ProxyNode } from '../bridge/contract';
import { invoke, isDesktop } from '../bridge/ipc';
import { appStore, type AppState, type StoreNode } from '../store/appState';
import { isOpenToUser } from '../store/records';
import { errorMessageOf } from '../i18n';
import { isCurrentEpoch, markForEpoch } from '../store/session';
import { applyRuntimeView, beginNodeChoice, endNodeChoice } from './runtimeView';

/** The native refusal of a node list or choice while a diagnostics run holds the node selection. */
export const NODE_SELECTION_LOCKED = 'diagnostics_node_selection_locked';

/** Whether `error` is that refusal: no failure, the run keeps the selection until it ends. */
export function selectionHeldByRun(error: unknown): boolean {
  return errorMessageOf(error) === NODE_SELECTION_LOCKED;
}

/** How long a list refused by a run this page does not know of waits before it is offered again. */
export const HELD_LIST_RETRY_MS = 2_000;

// The newest list a diagnostics run kept from being committed, committed once the run ends.
let heldList: { epoch: number; nodes: ProxyNode[] } | null = null;
let heldWait: (() => void) | null = null;

function stopHeldWait(): void {
  heldWait?.();
  heldWait = null;
}

/**
 * Keeps `nodes` until the run that holds the node selection ends (the store's
 * flag falls; for a run this page does not know of, after a short wait), then
 * commits them if their epoch is still current and marks the remote data ready.
 */
function holdUntilRunEnds(epoch: number, nodes: ProxyNode[]): void {
  heldList = { epoch, nodes };
  if (heldWait !== null) return;
  const commitHeld = () => {
    stopHeldWait();
    const held = heldList;
    heldList = null;
    if (held === null || !isCurrentEpoch(held.epoch)) return;
    void commitNodes(held.epoch, held.nodes).then(
      (committed) => {
        if (committed) markForEpoch(held.epoch, { remoteDataReady: true });
      },
      () => undefined,
    );
  };
  if (appStore.get().diagnosticRunActive) {
    heldWait = appStore.subscribe((state) => {
      if (!state.diagnosticRunActive) commitHeld();
    });
  } else {
    const timer = setTimeout(commitHeld, HELD_LIST_RETRY_MS);
    heldWait = () => clearTimeout(timer);
  }
}

/**
 * Commits a node list for `epoch`: desktop only, through the session
 * operation epoch and `apply_nodes`; the returned view's nodes are trusted.
 * True when committed and the epoch is still current. In browser preview the
 * list goes straight to the store. While a diagnostics run holds the node
 * selection the native side takes no list: it is kept (false now) and
 * committed once the run ends, the nodes shown meanwhile staying.
 */
export async function commitNodes(epoch: number, nodes: ProxyNode[]): Promise<boolean> {
  if (!isCurrentEpoch(epoch)) return false;
  if (!isDesktop()) {
    appStore.set({ nodes });
    return true;
  }
  if (appStore.get().diagnosticRunActive) {
    holdUntilRunEnds(epoch, nodes);
    return false;
  }
  const sessionOperationEpoch = await invoke('get_session_operation_epoch');
  if (!isCurrentEpoch(epoch)) return false;
  let result;
  try {
    result = await invoke('apply_nodes', { authEpoch: epoch, sessionOperationEpoch, nodes });
  } catch (error) {
    if (!selectionHeldByRun(error)) throw error;
    holdUntilRunEnds(epoch, nodes);
    return false;
  }
  // A list committed now is newer than one a run held back.
  if (heldList !== null && heldList.epoch <= epoch) {
    heldList = null;
    stopHeldWait();
  }
  const committed = result !== null && typeof result === 'object' && result.committed === true;
  if (!committed || !isCurrentEpoch(epoch)) return false;
  applyRuntimeView(result.runtimeState, { epoch, trustedNodes: true });
  return true;
}

/**
 * A node's rank, lower first, compared tier then value: a node with a figure
 * (its quality score when the summary is backed by a measurement, else its
 * delay) in tier 0, a node with neither in tier 1, and a node that fails now
 * (the native summary names why) in tier 2, by its score: a node known to
 * answer nothing is never preferred to one not yet measured. A delay of 0 or
 * less is no figure.
 */
export function nodeRank(node: Pick<StoreNode, 'delay'>, quality: NodeQualitySummary | undefined): [number, number] {
  const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
  if (quality && typeof quality.currentErrorClass === 'string' && quality.currentErrorClass !== '') {
    return [2, finite(quality.score) ? quality.score : Number.POSITIVE_INFINITY];
  }
  if (quality && finite(quality.score)) {
    const measured =
      finite(quality.rttMs) ||
      (finite(quality.failureRate) && quality.failureRate > 0) ||
      (typeof quality.lastErrorClass === 'string' && quality.lastErrorClass !== '');
    if (measured) return [0, quality.score];
  }
  return finite(node.delay) && node.delay > 0 ? [0, node.delay] : [1, 0];
}

/** Whether rank `a` comes before rank `b`. */
function rankBefore(a: [number, number], b: [number, number]): boolean {
  return a[0] !== b[0] ? a[0] < b[0] : a[1] < b[1];
}

/**
 * The node that should be active: the active one when it is known, valid and
 * open to the user; else the valid open node of lowest rank (list order on a
 * tie); null when there is none.
 */
export function preferredNodeId(state: Pick<AppState, 'nodes' | 'activeNodeId' | 'nodeQualityById' | 'user'>): string | null {
  const open = (node: StoreNode) => node.valid !== false && isOpenToUser(node, state.user.allow);
  const active = state.nodes.find((node) => node.id === state.activeNodeId);
  if (active && open(active)) return active.id;
  let best: StoreNode | null = null;
  let bestRank: [number, number] = [Number.POSITIVE_INFINITY, 0];
  for (const node of state.nodes) {
    if (!open(node)) continue;
    const rank = nodeRank(node, state.nodeQualityById[node.id]);
    if (best === null || rankBefore(rank, bestRank)) {
      best = node;
      bestRank = rank;
    }
  }
  return best?.id ?? null;
}

/** The connection counts as on in every phase but off and error, and while a connect or disconnect is asked. */
export function connectionOn(state: Pick<AppState, 'runtimeUiPhase' | 'connectionIntent'>): boolean {
  return (state.runtimeUiPhase !== 'off' && state.runtimeUiPhase !== 'error') || state.connectionIntent !== 'idle';
}

export function diagnosticsOwnSelection(state: Pick<AppState, 'diagnosticRunActive' | 'diagnosticNodeSelectionBlocked'>): boolean {
  return state.diagnosticRunActive || state.diagnosticNodeSelectionBlocked;
}

let selecting: Promise<void> | null = null;

// The node the person chose, kept through an act that makes the native side
// forget it on purpose (a network recovery's clear publishes an Off state
// without a node): once the active node is gone it is chosen again, in place
// of the preferred one, while it is still in the list, valid and open.
let keptChoice: string | null = null;

/** Keeps `nodeId` chosen through what comes (see above); null forgets the kept one. */
export function keepNodeChoice(nodeId: string | null): void {
  keptChoice = nodeId;
}

/** The kept choice, when the native side lost the active node and the kept one can be chosen. */
function keptChoiceFor(state: AppState): string | null {
  if (keptChoice === null || state.activeNodeId !== null) return null;
  const node = state.nodes.find((candidate) => candidate.id === keptChoice);
  return node && node.valid !== false && isOpenToUser(node, state.user.allow) ? node.id : null;
}

/** The operation id of a node choice: "ui-<action>-<time base 36>-<number base 36>". */
export function choiceOperationId(action: 'select-only' | 'node-switch', number: number, now = Date.now()): string {
  return `ui-${action}-${now.toString(36)}-${number.toString(36)}`;
}

/**
 * Selects the preferred node when it differs from the active one, the
 * connection is off and no diagnostics run owns node selection.
 */
export function selectPreferredNode(): Promise<void> {
  if (selecting) return selecting;
  const state = appStore.get();
  if (connectionOn(state) || diagnosticsOwnSelection(state)) return Promise.resolve();
  const kept = keptChoiceFor(state);
  const preferred = kept ?? preferredNodeId(state);
  if (preferred === null || preferred === state.activeNodeId) return Promise.resolve();
  if (kept !== null) keptChoice = null;
  const epoch = state.authEpoch;
  if (!isDesktop()) {
    // Browser preview has no runtime: the choice is simply shown.
    appStore.set({ activeNodeId: preferred });
    return Promise.resolve();
  }
  const choice = beginNodeChoice(preferred);
  const run = (async () => {
    try {
      const view = await invoke('select_node', { nodeId: preferred, operationId: choiceOperationId('select-only', choice.number) });
      applyRuntimeView(view, { epoch });
    } catch (error) {
      // A run holds the selection: it runs again when the run's flags change.
      if (!selectionHeldByRun(error)) throw error;
    } finally {
      endNodeChoice(choice.number);
    }
  })();
  const settled = run.finally(() => {
    selecting = null;
  });
  selecting = settled;
  return settled;
}

/**
 * Runs the preferred-node selection whenever the nodes, the active node, the
 * connection, the user, the epoch or the diagnostics flags change, once the
 * interface is up. Returns the stop function.
 */
export function watchPreferredNode(onError: (error: unknown) => void): () => void {
  let queued = false;
  return appStore.subscribe((state, previous) => {
    const relevant =
      state.nodes !== previous.nodes ||
      state.activeNodeId !== previous.activeNodeId ||
      state.runtimeUiPhase !== previous.runtimeUiPhase ||
      state.connectionIntent !== previous.connectionIntent ||
      state.user !== previous.user ||
      state.authEpoch !== previous.authEpoch ||
      state.diagnosticRunActive !== previous.diagnosticRunActive ||
      state.diagnosticNodeSelectionBlocked !== previous.diagnosticNodeSelectionBlocked;
    if (!relevant || queued || !state.initialized || !state.nodeListReady) return;
    queued = true;
    queueMicrotask(() => {
      queued = false;
      selectPreferredNode().catch(onError);
    });
  });
}

export function resetNodeFlowsForTests(): void {
  selecting = null;
  keptChoice = null;
  heldList = null;
  stopHeldWait();
}
