// Diagnostics: the screen's unlock (an active manual session at start, or ten
// taps on the About screen's version line), the full run with its step list,
// manual sessions with test cases, the proxy-only self test, and the telemetry
// the page sends while a manual session records. A full run, a manual session
// and a self test never run together.
import type { DiagnosticProgressEvent, ManualDiagnosticEventInput, ManualDiagnosticsState } from '../bridge/contract';
import { invoke, isDesktop, listen } from '../bridge/ipc';
import { ENGLISH_PACK, errorMessageOf, t } from '../i18n';
import { appStore } from '../store/appState';
import { createStore } from '../store/observable';
import { showNotice } from './notices';
import { applyRuntimeView } from './runtimeView';

export const UNLOCK_TAPS = 10;
export const UNLOCK_WINDOW_MS = 15_000;
/** From this tap on a notice tells how many remain. */
export const UNLOCK_NOTICE_FROM = 6;

export const PROGRESS_STEPS = [
  'start',
  'preflight',
  'public-ip-before',
  'connect',
  'wait-connected',
  'runtime-after',
  'throughput',
  'public-ip-after',
  'traffic',
  'recovery',
  'final-snapshot',
  'report',
  'done',
] as const;

// The build's eight host labels (PYRROX_VALIDATION_TARGET_LABELS, through vite's `define`).
declare const __PYRROX_VALIDATION_TARGET_LABELS__: readonly string[];

/** The nine labels a test case names its target by, in table order: the build's eight host labels, then the label for any other host. */
export const CASE_TARGETS: readonly string[] = Object.freeze([...__PYRROX_VALIDATION_TARGET_LABELS__, 'other-redacted']);
export const EXPECTED_OUTBOUNDS = ['unspecified', 'direct', 'selected-proxy'] as const;
export type CaseTarget = string;
export type ExpectedOutbound = (typeof EXPECTED_OUTBOUNDS)[number];

export type StepState = 'pending' | 'running' | 'done' | 'warn' | 'failed';

export interface DiagnosticsState {
  /** Status per step as the progress events reported it. */
  reported: Record<string, string>;
  /** Index of the latest step reported, -1 before any. */
  current: number;
  message: string | null;
  running: boolean;
  reportPath: string | null;
  runError: string | null;
  manual: ManualDiagnosticsState | null;
  manualBusy: boolean;
  manualError: string | null;
  selfTestRunning: boolean;
  selfTest: SelfTestOutcome | null;
  selfTestError: string | null;
}

/** What the screen shows of a self test's document. */
export interface SelfTestOutcome {
  status: string;
  /** The refusal's reason or the failure's reason, when there is one. */
  reason: string | null;
  resultPath: string | null;
}

const IDLE: DiagnosticsState = {
  reported: {},
  current: -1,
  message: null,
  running: false,
  reportPath: null,
  runError: null,
  manual: null,
  manualBusy: false,
  manualError: null,
  selfTestRunning: false,
  selfTest: null,
  selfTestError: null,
};

export const diagnosticsStore = createStore<DiagnosticsState>({ ...IDLE });

// ------------------------------------------------------------------ unlock

let tapCount = 0;
let firstTapAt = 0;

/** One tap on the About screen's version line; `now` in milliseconds. */
export function tapVersionLine(now: number = Date.now()): void {
  if (appStore.get().diagnosticsUnlocked) return;
  if (tapCount === 0 || now - firstTapAt > UNLOCK_WINDOW_MS) {
    tapCount = 0;
    firstTapAt = now;
  }
  tapCount += 1;
  if (tapCount >= UNLOCK_TAPS) {
    tapCount = 0;
    appStore.set({ diagnosticsUnlocked: true });
    showNotice(t('diagnostics.unlock.unlocked'), 'success');
    return;
  }
  if (tapCount >= UNLOCK_NOTICE_FROM) {
    showNotice(t('diagnostics.unlock.remaining', { count: UNLOCK_TAPS - tapCount }), 'info');
  }
}

/** A manual-diagnostics state read field by field; null when it is not one. */
export function manualStateOf(value: unknown): ManualDiagnosticsState | null {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  if (typeof record.active !== 'boolean') return null;
  const text = (field: unknown) => (typeof field === 'string' && field !== '' ? field : null);
  const testCase = record.activeTestCase;
  return {
    active: record.active,
    eventCount: typeof record.eventCount === 'number' && Number.isFinite(record.eventCount) ? record.eventCount : 0,
    activeTestCase:
      testCase !== null && typeof testCase === 'object' && typeof (testCase as { caseId?: unknown }).caseId === 'string'
        ? (testCase as ManualDiagnosticsState['activeTestCase'])
        : null,
    reportId: text(record.reportId),
    startedAt: text(record.startedAt),
    reportPath: text(record.reportPath),
  };
}

function takeManual(value: unknown): void {
  const manual = manualStateOf(value);
  if (manual !== null) diagnosticsStore.set({ manual });
  if (manual !== null && !manual.active) dropQueue();
}

/** At page start: an active manual session unlocks the screen (and its telemetry). */
export async function readManualStateAtStart(): Promise<void> {
  if (!isDesktop()) return;
  try {
    takeManual(await invoke('get_manual_diagnostics_state'));
  } catch {
    return;
  }
  if (diagnosticsStore.get().manual?.active) appStore.set({ diagnosticsUnlocked: true });
}

// ----------------------------------------------------------------- progress

/** What the list shows for step `index`. */
export function stepState(state: Pick<DiagnosticsState, 'reported' | 'current' | 'running'>, index: number): StepState {
  const step = PROGRESS_STEPS[index];
  const reported = step === undefined ? undefined : state.reported[step];
  if (reported === 'failed' || reported === 'fail') return 'failed';
  if (reported === 'warn') return 'warn';
  if (index < state.current) return 'done';
  if (index === state.current) {
    if (reported === 'done' || reported === 'pass' || reported === 'ok' || reported === 'completed') return 'done';
    return state.running ? 'running' : 'done';
  }
  return 'pending';
}

/** The event's message in the user's language when the catalogue has its key, else as sent. */
export function progressMessage(event: Partial<DiagnosticProgressEvent>): string | null {
  const key = event.messageKey;
  if (typeof key === 'string' && Object.prototype.hasOwnProperty.call(ENGLISH_PACK, key)) {
    const args = event.messageArgs;
    const detail = args !== null && typeof args === 'object' && typeof args.detail === 'string' ? args.detail : '';
    return t(key, { detail });
  }
  return typeof event.message === 'string' ? event.message : null;
}

export function applyProgress(value: unknown): void {
  if (value === null || typeof value !== 'object') return;
  const event = value as Partial<DiagnosticProgressEvent>;
  if (typeof event.step !== 'string') return;
  const index = PROGRESS_STEPS.indexOf(event.step as (typeof PROGRESS_STEPS)[number]);
  if (index < 0) return;
  const state = diagnosticsStore.get();
  diagnosticsStore.set({
    reported: { ...state.reported, [event.step]: typeof event.status === 'string' ? event.status : '' },
    current: Math.max(state.current, index),
    message: progressMessage(event) ?? state.message,
  });
}

export function watchDiagnosticProgress(): () => void {
  let stop: (() => Promise<void>) | null = null;
  let stopped = false;
  if (isDesktop()) {
    void listen('diagnostic-progress', applyProgress).then(
      (unlisten) => {
        if (stopped) void unlisten();
        else stop = unlisten;
      },
      () => undefined,
    );
  }
  return () => {
    stopped = true;
    void stop?.();
  };
}

// ----------------------------------------------------------------- full run

export const RUN_REFUSED = 'diagnostics_busy';

export async function runFullDiagnostics(redaction: 'default' | 'debug' = 'default'): Promise<void> {
  const state = diagnosticsStore.get();
  if (state.running || state.manualBusy || state.manual?.active || state.selfTestRunning) throw new Error(RUN_REFUSED);
  diagnosticsStore.set({ running: true, reported: {}, current: -1, message: null, reportPath: null, runError: null });
  appStore.set({ diagnosticNodeSelectionBlocked: true, diagnosticRunActive: true });
  // The steps are followed for the whole run, wherever the user goes meanwhile.
  const stopWatching = watchDiagnosticProgress();
  try {
    const report = await invoke('run_full_diagnostics', {
      options: { scope: 'full', redaction, allowTemporaryConnection: true, timeoutSeconds: 90, mediaAbTest: true, targetNodeName: null },
    });
    // A report that could not be written names no file: "" is no report to open.
    const path =
      report !== null && typeof report === 'object' && typeof report.reportPath === 'string' && report.reportPath !== ''
        ? report.reportPath
        : null;
    diagnosticsStore.set({ reportPath: path });
    try {
      applyRuntimeView(await invoke('get_runtime_state'), { epoch: appStore.get().authEpoch });
    } catch {
      // The next runtime event brings the state all the same.
    }
  } catch (error) {
    diagnosticsStore.set({ runError: errorMessageOf(error) });
  } finally {
    stopWatching();
    // The selection block stays until the user picks a node.
    appStore.set({ diagnosticRunActive: false });
    diagnosticsStore.set({ running: false });
  }
}

export function openDiagnosticReport(): Promise<unknown> {
  const path = diagnosticsStore.get().reportPath;
  if (path === null) return Promise.resolve();
  return invoke('open_diagnostic_report', { path });
}

// ---------------------------------------------------------------- self test

/** The status, the reason and the result file's path of a self-test document; null when it is not one. */
export function selfTestOutcomeOf(value: unknown): SelfTestOutcome | null {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  if (typeof record.status !== 'string' || record.status === '') return null;
  const text = (field: unknown) => (typeof field === 'string' && field !== '' ? field : null);
  return {
    status: record.status,
    reason: text(record.failureReason) ?? text(record.reason),
    resultPath: text(record.resultPath),
  };
}

/** The proxy-only self test on the active node, with the native side's defaults. */
export async function runProxyOnlySelfTest(): Promise<void> {
  const state = diagnosticsStore.get();
  if (state.running || state.manualBusy || state.manual?.active || state.selfTestRunning) throw new Error(RUN_REFUSED);
  diagnosticsStore.set({ selfTestRunning: true, selfTest: null, selfTestError: null });
  try {
    const outcome = selfTestOutcomeOf(await invoke('run_proxy_only_self_test', { options: {} }));
    if (outcome === null) throw new Error('the self test answered no status');
    diagnosticsStore.set({ selfTest: outcome });
  } catch (error) {
    diagnosticsStore.set({ selfTestError: errorMessageOf(error) });
  } finally {
    diagnosticsStore.set({ selfTestRunning: false });
  }
}

// ---------------------------------------------------------- manual sessions

async function manualAction(action: () => Promise<void>): Promise<void> {
  const state = diagnosticsStore.get();
  if (state.manualBusy || state.running || state.selfTestRunning) throw new Error(RUN_REFUSED);
  diagnosticsStore.set({ manualBusy: true, manualError: null });
  try {
    await action();
  } catch (error) {
    diagnosticsStore.set({ manualError: errorMessageOf(error) });
  } finally {
    diagnosticsStore.set({ manualBusy: false });
  }
}

export function startManualDiagnostics(): Promise<void> {
  return manualAction(async () => {
    takeManual(await invoke('start_manual_diagnostics'));
    if (diagnosticsStore.get().manual?.active) showNotice(t('diagnostics.manualStarted'), 'success');
  });
}

export function stopManualDiagnostics(): Promise<void> {
  return manualAction(async () => {
    await flushTelemetry();
    takeManual(
      await invoke('append_manual_diagnostic_event', {
        event: { key: 'ui.manual.stop_clicked', message: 'Manual diagnostics stop clicked', details: {}, critical: true },
      }),
    );
    takeManual(await invoke('stop_manual_diagnostics'));
    showNotice(t('diagnostics.manualCompleted'), 'success');
  });
}

/** Opens the finished report of the stopped session; nothing while one records or none was written. */
export function openManualReport(): Promise<unknown> {
  const manual = diagnosticsStore.get().manual;
  if (manual === null || manual.active || manual.reportPath === null) return Promise.resolve();
  return invoke('open_diagnostic_report', { path: manual.reportPath });
}

/**
 * A test case's begin or end, sent with the recording's report id as its run;
 * the answer replaces the state. A refusal shows as a notice and the state is
 * fetched again, since it is what the page was wrong about.
 */
function caseAction(event: () => ManualDiagnosticEventInput): Promise<void> {
  return manualAction(async () => {
    try {
      takeManual(await invoke('append_manual_diagnostic_event', { event: event() }));
    } catch (error) {
      showNotice(errorMessageOf(error), 'error');
      try {
        takeManual(await invoke('get_manual_diagnostics_state'));
      } catch {
        // The next state read brings it all the same.
      }
    }
  });
}

export function beginTestCase(targetLabel: CaseTarget, expectedOutbound: ExpectedOutbound): Promise<void> {
  return caseAction(() => {
    const runId = diagnosticsStore.get().manual?.reportId;
    if (!diagnosticsStore.get().manual?.active || runId == null) throw new Error('manual diagnostics are not recording');
    if (!CASE_TARGETS.includes(targetLabel) || !EXPECTED_OUTBOUNDS.includes(expectedOutbound)) {
      throw new Error('unknown test case target');
    }
    return { key: 'validation.case.begin', message: '', details: { runId, targetLabel, expectedOutbound }, critical: true };
  });
}

export function endTestCase(): Promise<void> {
  return caseAction(() => {
    const { manual } = diagnosticsStore.get();
    const caseId = manual?.activeTestCase?.caseId;
    if (caseId === undefined) throw new Error('no test case is open');
    return { key: 'validation.case.end', message: '', details: { caseId, runId: manual?.reportId ?? null }, critical: true };
  });
}

// ---------------------------------------------------------------- telemetry

export const TELEMETRY_LIMIT = 64;
export const TELEMETRY_BATCH = 8;

const queue: ManualDiagnosticEventInput[] = [];
let pumping: Promise<void> | null = null;

export function manualDiagnosticsActive(): boolean {
  return diagnosticsStore.get().manual?.active === true;
}

function dropQueue(): void {
  queue.length = 0;
}

let rereading: Promise<void> | null = null;

/** The session's state read again (one read at a time); a failed read keeps what the page has. */
function rereadManualState(): Promise<void> {
  if (rereading === null) {
    rereading = invoke('get_manual_diagnostics_state')
      .then(takeManual, () => undefined)
      .finally(() => {
        rereading = null;
      });
  }
  return rereading;
}

/**
 * An event's answer is the state as the native side had it at hand: the
 * session's own view when its recorder was free, else only whether a session
 * records ("busy": no identity, no events, no test case). Only the first
 * replaces the page's state; any other answer, an ended session's included,
 * is checked by reading the state again.
 */
function takeEventAnswer(answer: unknown): Promise<void> {
  const manual = manualStateOf(answer);
  if (manual !== null && manual.active && manual.reportId !== null && manual.startedAt !== null) {
    diagnosticsStore.set({ manual });
    return Promise.resolve();
  }
  return rereadManualState();
}

function send(event: ManualDiagnosticEventInput): Promise<void> {
  return invoke('append_manual_diagnostic_event', { event }).then(takeEventAnswer, () => undefined);
}

async function pump(): Promise<void> {
  // Each turn sends up to eight in order, one after another.
  while (queue.length > 0 && manualDiagnosticsActive()) {
    const batch = queue.splice(0, TELEMETRY_BATCH);
    for (const event of batch) await send(event);
    await Promise.resolve();
  }
}

function schedule(): void {
  if (pumping !== null) return;
  // The turn starts after the current task, so events of one burst go together.
  pumping = Promise.resolve()
    .then(pump)
    .finally(() => {
      pumping = null;
      if (queue.length > 0 && manualDiagnosticsActive()) schedule();
    });
}

/** The events still waiting (for tests and the flush before a stop). */
export function queuedTelemetry(): readonly ManualDiagnosticEventInput[] {
  return queue;
}

export async function flushTelemetry(): Promise<void> {
  while (pumping !== null) await pumping;
}

/**
 * Queues one event while a manual session records; anything else is not
 * recorded. A full queue makes room by dropping its oldest ordinary event;
 * when every queued event is critical, a critical one goes out directly and
 * an ordinary one is dropped.
 */
export function queueTelemetry(key: string, message: string, details: Record<string, unknown>, critical = false): void {
  if (!manualDiagnosticsActive()) return;
  const event: ManualDiagnosticEventInput = { key, message, details, critical };
  if (queue.length >= TELEMETRY_LIMIT) {
    const ordinary = queue.findIndex((queued) => !queued.critical);
    if (ordinary >= 0) {
      queue.splice(ordinary, 1);
    } else {
      if (critical) void send(event);
      return;
    }
  }
  queue.push(event);
  schedule();
}

interface LongTaskEntry {
  name: string;
  startTime: number;
  duration: number;
}

/** Reports the renderer's long tasks, or once that they cannot be observed. */
export function observeLongTasks(): () => void {
  const Observer = (globalThis as { PerformanceObserver?: typeof PerformanceObserver }).PerformanceObserver;
  const supported = Observer?.supportedEntryTypes?.includes('longtask') === true;
  if (!Observer || !supported) {
    queueTelemetry('ui.renderer.long_task.observability', 'Long tasks cannot be observed', { supported: false });
    return () => undefined;
  }
  const observer = new Observer((list) => {
    for (const entry of list.getEntries() as unknown as LongTaskEntry[]) {
      queueTelemetry('ui.renderer.long_task', 'Renderer long task', {
        name: entry.name,
        startTime: Math.round(entry.startTime),
        durationMs: Math.round(entry.duration),
      });
    }
  });
  try {
    observer.observe({ type: 'longtask', buffered: false });
  } catch {
    queueTelemetry('ui.renderer.long_task.observability', 'Long tasks cannot be observed', { supported: false });
  }
  return () => observer.disconnect();
}

export function resetDiagnosticsForTests(): void {
  tapCount = 0;
  firstTapAt = 0;
  queue.length = 0;
  pumping = null;
  rereading = null;
  diagnosticsStore.set({ ...IDLE });
}
