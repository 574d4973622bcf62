// The status line (screen, Home summary, General settings), first match
// wins; and the connections tab: the kernel's live connections, read every
// 2,000 ms while the tab is shown and the page visible.
import type { ProgramConnection, ProgramRoutingState, RuntimeUiPhase } from '../bridge/contract';
import { invoke } from '../bridge/ipc';
import { errorMessageOf } from '../i18n';
import { editorStore, type Operation, type SaveState } from './state';

export interface StatusInput {
  save: Pick<SaveState, 'phase' | 'draft' | 'snapshot'>;
  loadError: string | null;
  native: ProgramRoutingState | null;
  operation: Operation | null;
  /** The connection's phase as the page shows it; the state's own when absent. */
  connectionPhase?: RuntimeUiPhase;
}

const num = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

/**
 * Whether program routing is on anywhere: in the draft (else the saved
 * settings), in the kernel, asked of the kernel, or by a pending switch.
 */
export function programRoutingWanted(input: Pick<StatusInput, 'save' | 'native' | 'operation'>): boolean {
  const { save, native, operation } = input;
  const enabled = save.draft?.enabled ?? save.snapshot?.settings.enabled ?? native?.snapshot?.settings?.enabled ?? false;
  const hot = native?.hot;
  return enabled || hot?.confirmedEnabled === true || hot?.desiredEnabled === true || (operation?.phase === 'switching' && operation.enabled);
}

/** The text key of the status line. */
export function statusKey(input: StatusInput): string {
  const { save, loadError, native, operation, connectionPhase } = input;
  switch (save.phase) {
    case 'error':
      return 'program.saveFailure';
    case 'conflict':
      return 'program.conflict';
    case 'confirming':
      return 'program.confirming';
    case 'saving':
      return 'program.saving';
    default:
      break;
  }
  if (loadError) return 'program.hotLimited';
  if (!native) return 'common.loading';
  const enabled = save.draft?.enabled ?? save.snapshot?.settings.enabled ?? native.snapshot?.settings?.enabled ?? false;
  const phase = connectionPhase ?? native.runtimeUiPhase;
  if (native.failed && phase === 'error') return 'runtime.phase.error';
  if (!native.desiredRunning) {
    // Program routing that was never on has nothing to wind down.
    if (!enabled) return 'program.disabledState';
    if (phase === 'stopping') return 'runtime.phase.stopping';
    return native.configuredProxyType === 'tun' ? 'program.savedOffline' : 'program.savedSuspended';
  }
  // Off everywhere (draft or saved settings, kernel, asked of it, a pending
  // switch): nothing about rules, the connection's phases or the clean-up of
  // connections it never routed.
  if (!programRoutingWanted(input)) return 'program.disabledState';
  if (phase === 'connecting' || phase === 'reconnecting' || phase === 'switching') return `runtime.phase.${phase}`;
  if (!native.sessionActive) return 'runtime.phase.connecting';
  if (native.actualProxyType !== 'tun') return enabled ? 'program.savedSuspended' : 'program.disabledState';
  if (native.preloadMissing) return 'program.legacySession';
  const hot = native.hot;
  // Turning off what the kernel never had on is no change to speak of.
  const nothingToTurnOff = hot?.confirmedEnabled !== true && !enabled;
  if (hot && num(hot.modeRevision) > num(hot.confirmedModeRevision)) {
    if (hot.desiredEnabled) return 'program.modeEnablePending';
    if (!nothingToTurnOff) return 'program.modeDisablePending';
  }
  if (hot?.cleanupState === 'working') return 'program.modeCleanupWorking';
  if (hot?.cleanupState === 'pending' || hot?.cleanupPending) return 'program.modeCleanupPending';
  if (hot?.cleanupState === 'limited') return 'program.modeCleanupLimited';
  if (native.failed || hot?.modeError || hot?.error || hot?.contentError) return 'program.hotFailed';
  // A partly offered update (`partial`) is one being applied, told below.
  if (native.observationLimited) return 'program.hotLimited';
  if (operation?.phase === 'switching' && (operation.enabled || !nothingToTurnOff)) {
    return operation.enabled ? 'program.hotEnabling' : 'program.hotDisabling';
  }
  const confirmedOn = hot?.confirmedEnabled === true;
  // The editor's own save may be ahead of the state last read.
  const savedRevision = Math.max(num(native.snapshot?.revision), num(save.snapshot?.revision));
  if (savedRevision > num(hot?.accepted?.sourceSavedRevision)) return confirmedOn ? 'program.pending' : 'program.preloading';
  if (native.applying) return confirmedOn ? 'program.hotUpdating' : 'program.preloading';
  const rebuild = hot?.ruleRebuild?.phase;
  if (rebuild === 'pending' || rebuild === 'rebuilding') return 'program.ruleRebuildWorking';
  if (rebuild === 'limited') return 'program.ruleRebuildLimited';
  switch (hot?.phase) {
    case 'applied':
      return 'program.hotApplied';
    case 'readyOff':
      return 'program.preloaded';
    case 'enabling':
      return 'program.hotEnabling';
    case 'disabling':
      return nothingToTurnOff ? 'program.disabledState' : 'program.hotDisabling';
    case 'updating':
      return 'program.hotUpdating';
    case 'preloading':
      return 'program.preloading';
    default:
      return 'program.hotLimited';
  }
}

/**
 * The enabled rule count the status line adds, when the kernel applied the
 * rules and the line says so (`key`, the line's text key).
 */
export function appliedRuleCount(native: ProgramRoutingState | null, key = 'program.hotApplied'): number | null {
  if (key !== 'program.hotApplied' || !native?.receipt || native.hot?.phase !== 'applied') return null;
  return native.receipt.enabled && typeof native.receipt.enabledRuleCount === 'number' ? native.receipt.enabledRuleCount : null;
}

// ------------------------------------------------------------ connections

const DIRECT = new Set(['direct', 'direct-lan', 'api']);
const BLOCKED = new Set(['reject', 'block', 'blocked-quic', 'blocked-lan-noise']);
const TUNNEL = new Set(['selected-proxy', 'proxy', 'global']);

export type ExitClass = 'direct' | 'blocked' | 'tunnel' | 'unknown';

/** One class for every chain entry, else "unknown". */
export function exitClass(chains: readonly unknown[]): ExitClass {
  const classes = new Set<ExitClass>();
  for (const chain of Array.isArray(chains) ? chains : []) {
    const name = typeof chain === 'string' ? chain.toLowerCase() : '';
    classes.add(DIRECT.has(name) ? 'direct' : BLOCKED.has(name) ? 'blocked' : TUNNEL.has(name) ? 'tunnel' : 'unknown');
  }
  if (classes.size !== 1) return 'unknown';
  return [...classes][0] ?? 'unknown';
}

/** The label of a rule's action. */
export const RULE_ACTION_LABEL: Record<'proxy' | 'direct' | 'reject', string> = {
  proxy: 'program.vpnAction',
  direct: 'program.directAction',
  reject: 'type.requestRules.block',
};

export const EXIT_LABEL: Record<ExitClass, string> = {
  direct: 'program.directAction',
  blocked: 'type.requestRules.block',
  tunnel: 'program.vpnAction',
  unknown: 'program.exitUnknown',
};

/** "host:port", an IPv6 address in brackets. */
export function destinationText(connection: Pick<ProgramConnection, 'destination' | 'destinationPort'>): string {
  const host = typeof connection.destination === 'string' ? connection.destination : '';
  const shown = host.includes(':') && !host.startsWith('[') ? `[${host}]` : host;
  // The native side sends the port as text, empty when the kernel named none.
  const port = typeof connection.destinationPort === 'string' ? connection.destinationPort : '';
  return port ? `${shown}:${port}` : shown;
}

export const CONNECTIONS_MS = 2_000;
let connectionsCall: Promise<void> | null = null;

/** Reads the live connections once (one call at a time). */
export function refreshConnections(): Promise<void> {
  if (connectionsCall) return connectionsCall;
  editorStore.set((state) => ({ connections: { ...state.connections, loading: true } }));
  connectionsCall = invoke('get_program_connections')
    .then(
      (data) => {
        const connections = Array.isArray(data?.connections) ? data.connections : [];
        editorStore.set({ connections: { data: { ...data, connections }, error: null, loading: false } });
      },
      (error: unknown) => {
        editorStore.set((state) => ({ connections: { data: state.connections.data, error: errorMessageOf(error), loading: false } }));
      },
    )
    .finally(() => {
      connectionsCall = null;
    });
  return connectionsCall;
}

/** While the tab is shown: at once and every 2,000 ms while the page is visible. */
export function watchConnections(): () => void {
  let timer: ReturnType<typeof setInterval> | null = null;
  const start = () => {
    if (timer !== null || document.visibilityState === 'hidden') return;
    void refreshConnections();
    timer = setInterval(() => void refreshConnections(), CONNECTIONS_MS);
  };
  const stop = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };
  const onVisibility = () => (document.visibilityState === 'hidden' ? stop() : start());
  document.addEventListener('visibilitychange', onVisibility);
  start();
  return () => {
    stop();
    document.removeEventListener('visibilitychange', onVisibility);
  };
}

export function resetConnectionsForTests(): void {
  connectionsCall = null;
}
