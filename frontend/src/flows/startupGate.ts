// The startup gate: the page waits, before anything else, until the native
// side's local start-up is ready. It asks every 500 ms; a loading scene shows
// for 4 s, then (or at once when start-up is limited or the network may not
// be used) the local recovery panel with retry, export and the report.
import type { LocalStartupReport } from '../bridge/contract';
import { invoke, isDesktop, startupViewNonce } from '../bridge/ipc';
import { markTiming } from '../bridge/timing';
import { createStore, type Store } from '../store/observable';

export const GATE_POLL_MS = 500;
export const GATE_LOADING_MS = 4_000;

export interface GateState {
  open: boolean;
  /** The last valid report, or null. */
  report: LocalStartupReport | null;
  /** The last observation failed (a failed call or an invalid report). */
  observationFailed: boolean;
  /** The recovery panel replaces the loading scene. */
  panel: boolean;
  retrying: boolean;
  /** The text `export_local_startup_report` answered, or the export's failure. */
  exportResult: string | null;
}

const initialGate = (): GateState => ({
  open: false,
  report: null,
  observationFailed: false,
  panel: false,
  retrying: false,
  exportResult: null,
});

export const gateStore: Store<GateState> = createStore(initialGate());

const PHASES = ['notStarted', 'preparing', 'recovering', 'ready', 'limited'];
const EVENT_WORD = /^[a-z0-9_]{1,96}$/;
const MAX_EVENTS = 32;

/** A startup report checked field by field; anything else fails with "startup_report_invalid". */
export function validateStartupReport(value: unknown): LocalStartupReport {
  const invalid = () => new Error('startup_report_invalid');
  if (value === null || typeof value !== 'object' || Array.isArray(value)) throw invalid();
  const report = value as Record<string, unknown>;
  if (report.schemaVersion !== 1 || typeof report.appVersion !== 'string') throw invalid();
  if (typeof report.phase !== 'string' || !PHASES.includes(report.phase)) throw invalid();
  for (const flag of ['workerActive', 'profileReady', 'networkFinished', 'networkRequestsAllowed', 'canRetry']) {
    if (typeof report[flag] !== 'boolean') throw invalid();
  }
  if (!Array.isArray(report.events) || report.events.length > MAX_EVENTS) throw invalid();
  for (const entry of report.events) {
    if (entry === null || typeof entry !== 'object') throw invalid();
    const event = entry as Record<string, unknown>;
    if (typeof event.stage !== 'string' || !EVENT_WORD.test(event.stage)) throw invalid();
    if (typeof event.code !== 'string' || !EVENT_WORD.test(event.code)) throw invalid();
    if (typeof event.elapsedMs !== 'number' || !Number.isFinite(event.elapsedMs) || event.elapsedMs < 0) throw invalid();
  }
  return value as LocalStartupReport;
}

export function gateOpens(report: LocalStartupReport): boolean {
  return (
    report.phase === 'ready' &&
    !report.workerActive &&
    report.profileReady &&
    report.networkFinished &&
    report.networkRequestsAllowed
  );
}

/** Start-up ended without the network: the panel shows at once. */
export function startupFailed(report: LocalStartupReport | null): boolean {
  return report !== null && (report.phase === 'limited' || (report.networkFinished && !report.networkRequestsAllowed));
}

function takeReport(report: LocalStartupReport): void {
  gateStore.set((state) => ({
    report,
    observationFailed: false,
    panel: state.panel || startupFailed(report),
    open: state.open || gateOpens(report),
  }));
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Resolves once the gate is open (at once in browser preview). */
export async function runStartupGate(): Promise<void> {
  if (!isDesktop()) {
    gateStore.set({ open: true });
    return;
  }
  const panelTimer = setTimeout(() => gateStore.set({ panel: true }), GATE_LOADING_MS);
  try {
    // Does a cache-clear coordinator run start-up? false: nothing to wait for.
    for (;;) {
      let uses: unknown;
      try {
        uses = await invoke('cache_clear_uses_coordinator');
      } catch {
        uses = undefined;
      }
      if (uses === false) {
        gateStore.set({ open: true });
        return;
      }
      if (uses === true) break;
      gateStore.set({ observationFailed: true });
      await pause(GATE_POLL_MS);
    }
    while (!gateStore.get().open) {
      try {
        takeReport(validateStartupReport(await invoke('get_local_startup_status', { viewNonce: startupViewNonce() })));
      } catch {
        gateStore.set({ observationFailed: true });
      }
      if (gateStore.get().open) {
        markTiming('gate:open');
        return;
      }
      await pause(GATE_POLL_MS);
    }
  } finally {
    clearTimeout(panelTimer);
  }
}

/** The panel's retry: `retry_local_startup`, whose report is taken like any other. */
export async function retryLocalStartup(): Promise<void> {
  gateStore.set({ retrying: true });
  try {
    takeReport(validateStartupReport(await invoke('retry_local_startup')));
  } catch {
    gateStore.set({ observationFailed: true });
  } finally {
    gateStore.set({ retrying: false });
  }
}

/** The panel's export: the returned text (or the failure) becomes the result line. */
export async function exportLocalStartupReport(): Promise<void> {
  try {
    const text: unknown = await invoke('export_local_startup_report');
    gateStore.set({ exportResult: typeof text === 'string' ? text : JSON.stringify(text) });
  } catch (error) {
    gateStore.set({ exportResult: error instanceof Error ? error.message : String(error) });
  }
}

/** The details box: the report as indented JSON, or why there is none. */
export function gateDetails(state: Pick<GateState, 'report' | 'observationFailed'>): string {
  if (state.report) return JSON.stringify(state.report, null, 2);
  return state.observationFailed ? 'startup_observation_limited' : 'startup_preparing';
}

/** The panel's text key. */
export function gatePanelTextKey(state: Pick<GateState, 'report' | 'observationFailed'>): string {
  if (startupFailed(state.report)) return 'startup.localRecoveryLimited';
  if (state.report === null || state.observationFailed) return 'startup.localRecoveryWaiting';
  return 'startup.localRecoveryDescription';
}

export function resetStartupGateForTests(): void {
  gateStore.set(initialGate());
}
