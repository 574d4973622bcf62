// Diagnostics: the screen's unlock (an active manual session at start, or ten
// taps on the About screen's version line), the full run with its step list,
// manual sessions with test cases, the proxy-only self test, and the telemetry
// the page sends while a manual session records. A full run, a manual session
// and a self test never run together.
import type { DiagnosticProgressEvent, ManualDiagnosticEventInput, ManualDiagnosticsState } from '../bridge/contract';
import { invoke, isDesktop, listen } from '../bridge/ipc';
import { ENGLISH_PACK, errorMessageOf, startStopText, t } from '../i18n';
import { appStore, type AppState } from '../store/appState';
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
export const OTHER_TARGET = 'other-redacted';

/** The text key of an expected outbound; an unknown one has none. */
export function expectedOutboundKey(value: unknown): string | null {
  switch (value) {
    case 'unspecified':
      return 'diagnostics.expected.unspecified';
    case 'direct':
      return 'diagnostics.expected.direct';
    case 'selected-proxy':
      return 'diagnostics.expected.selectedProxy';
    default:
      return null;
  }
}
export type CaseTarget = string;
export type ExpectedOutbound = (typeof EXPECTED_OUTBOUNDS)[number];

export type StepState = 'pending' | 'running' | 'done' | 'warn' | 'failed' | 'skipped';

/** Why a report file could not be written, as the run names it. */
export const REPORT_FILE_CAUSES = ['taken', 'read-only', 'full', 'folder-unavailable', 'withheld', 'other'] as const;
export type ReportFileCause = (typeof REPORT_FILE_CAUSES)[number];

/** The text key suffix of a cause ("read-only" is "readOnly"). */
export function causeKey(cause: ReportFileCause): string {
  return cause.replace(/-([a-z])/g, (_dash, letter: string) => letter.toUpperCase());
}

/** A report the run could not write whole: the fallback it wrote instead says why. */
export interface ReducedReport {
  cause: ReportFileCause;
  /** The system's text. */
  error: string;
  /** What the run's checks found when all were made before the full report failed; null when they were not made. */
  checks: SummaryStatus | null;
}

/** A run whose report has no file: why, where, and the system's text. */
export interface UnwrittenReport {
  cause: ReportFileCause;
  /** The report folder; "" when it could not be had. */
  folder: string;
  error: string;
}

/** A report's summary status, as the run's answer gives it. */
export const SUMMARY_STATUSES = ['pass', 'limited', 'warn', 'fail', 'skipped'] as const;
export type SummaryStatus = (typeof SUMMARY_STATUSES)[number];

export interface DiagnosticsState {
  /** Status per step as the progress events reported it. */
  reported: Record<string, string>;
  /** The steps whose work the run skipped, with the words their event gave ("" for none). */
  skipped: Record<string, string>;
  /** Index of the latest step reported, -1 before any. */
  current: number;
  message: string | null;
  /** The run's measured average download speed, in the event's words; kept past the run's end. */
  throughputAverage: string | null;
  /**
   * The native words of what stopped the run's connection: another program
   * on one of the client's ports, or the kernel's own account of a start it
   * did not survive, from a failed step or the report's run-stop section;
   * kept past the run's end, the port-taken words in the person's language.
   */
  stoppedBy: string | null;
  running: boolean;
  reportPath: string | null;
  /** The answered report's own summary status; null before an answer, or for an answer without one. */
  summary: SummaryStatus | null;
  /** The answer is the shorter report written because the full one could not be. */
  reduced: ReducedReport | null;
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
  /** Text keys of why it did not pass: the refusal's or failure's code, or what a limited result lacked. */
  reasons: string[];
  resultPath: string | null;
  /** The connection it tested (`connectionSignature`); another one now makes the result old. */
  tested: string;
}

const IDLE: DiagnosticsState = {
  reported: {},
  skipped: {},
  current: -1,
  message: null,
  throughputAverage: null,
  stoppedBy: null,
  running: false,
  reportPath: null,
  summary: null,
  reduced: null,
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

/**
 * At page start: an active manual session unlocks the screen (and its
 * telemetry); a one-click run of this process, under way or ended, shows as
 * it is (`takeRecordedRun`).
 */
export async function readManualStateAtStart(): Promise<void> {
  if (!isDesktop()) return;
  let answer: unknown;
  try {
    answer = await invoke('get_manual_diagnostics_state');
  } catch {
    return;
  }
  takeManual(answer);
  takeRecordedRun(answer);
  if (diagnosticsStore.get().manual?.active) appStore.set({ diagnosticsUnlocked: true });
}

// ----------------------------------------------------------------- progress

/**
 * Steps the run closes with an event of their own after later steps began:
 * the exit after connecting is probed beside the traffic step, so it reads
 * running until its own closing event says what its probes did.
 */
const CLOSED_BY_THEIR_OWN_EVENT: ReadonlySet<string> = new Set(['public-ip-after']);

/**
 * What the list shows for step `index`, from the run's own events: a failure
 * or a warning stays; a step whose event said its work was skipped, or that
 * the run passed without a word, reads as skipped, never as done; a connect
 * that began a connection reads as its wait for that connection does.
 */
export function stepState(state: Pick<DiagnosticsState, 'reported' | 'current' | 'running'> & Partial<Pick<DiagnosticsState, 'skipped'>>, index: number): StepState {
  const step = PROGRESS_STEPS[index];
  const reported = step === undefined ? undefined : state.reported[step];
  if (reported === 'failed' || reported === 'fail') return 'failed';
  if (step !== undefined && state.skipped !== undefined && Object.prototype.hasOwnProperty.call(state.skipped, step)) return 'skipped';
  if (reported === 'warn') return 'warn';
  // A connect that said only that it began a connection has not connected:
  // whether that connection came up is the wait's to say.
  if (step === 'connect' && reported === 'running' && index < state.current) return stepState(state, index + 1);
  if (index < state.current) {
    if (reported === undefined) return 'skipped';
    return reported === 'running' && state.running && CLOSED_BY_THEIR_OWN_EVENT.has(step ?? '') ? 'running' : 'done';
  }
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

const THROUGHPUT_AVERAGE = 'diagnostics.progressMessage.throughputAverage';
const isFailure = (status: unknown) => status === 'failed' || status === 'fail';

export function applyProgress(value: unknown): void {
  if (value === null || typeof value !== 'object') return;
  const event = value as Partial<DiagnosticProgressEvent>;
  if (typeof event.step !== 'string') return;
  const index = PROGRESS_STEPS.indexOf(event.step as (typeof PROGRESS_STEPS)[number]);
  if (index < 0) return;
  const state = diagnosticsStore.get();
  const words = progressMessage(event);
  // Each event of a step says afresh whether its work was skipped.
  const skipped = { ...state.skipped };
  if (event.skipped === true) skipped[event.step] = words ?? '';
  else delete skipped[event.step];
  diagnosticsStore.set({
    reported: { ...state.reported, [event.step]: typeof event.status === 'string' ? event.status : '' },
    skipped,
    current: Math.max(state.current, index),
    message: words ?? state.message,
    ...(event.messageKey === THROUGHPUT_AVERAGE && words !== null ? { throughputAverage: words } : {}),
    ...(isFailure(event.status) && typeof event.message === 'string' && startStopText(event.message, 'en') !== null
      ? { stoppedBy: event.message }
      : {}),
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

/** The summary status the report names, when it names one of the five. */
export function summaryStatusOf(report: unknown): SummaryStatus | null {
  if (report === null || typeof report !== 'object') return null;
  const status = (report as { summaryStatus?: unknown }).summaryStatus;
  return SUMMARY_STATUSES.find((known) => known === status) ?? null;
}

const causeOf = (value: unknown): ReportFileCause => REPORT_FILE_CAUSES.find((known) => known === value) ?? 'other';

/**
 * The fallback report's own account of why the full report is missing: its
 * first check's `cause`; null for any other report.
 */
export function reducedReportOf(report: unknown): ReducedReport | null {
  const record = recordOf(report);
  const payload = recordOf(record?.uploadReadyPayload);
  if (record === null || payload?.fallback !== true) return null;
  const sections = Array.isArray(record.sections) ? record.sections.map(recordOf) : [];
  const items = sections.flatMap((section) => (Array.isArray(section?.items) ? section.items.map(recordOf) : []));
  const check = items.find((item) => item?.name === 'report-build-fallback');
  const cause = recordOf(recordOf(check?.details)?.cause);
  const error = typeof cause?.error === 'string' ? cause.error : typeof payload.reason === 'string' ? payload.reason : '';
  const checks = recordOf(recordOf(check?.details)?.checks)?.summaryStatus;
  return { cause: causeOf(cause?.kind), error, checks: SUMMARY_STATUSES.find((known) => known === checks) ?? null };
}

/**
 * The last line's summary: the checks' own. A shorter report's status is its
 * own (limited), not the checks': its line says what the checks found when
 * they were all made, and that they were not made otherwise.
 */
export function finishedSummaryOf(state: Pick<DiagnosticsState, 'summary' | 'reduced'>): SummaryStatus | null {
  if (state.reduced !== null) return state.reduced.checks ?? 'skipped';
  return state.summary;
}

const NOT_WRITTEN = 'diagnostics_report_not_written:';

/** The run's answer for a report without a file, read; null for any other text. */
export function unwrittenReportOf(text: string | null): UnwrittenReport | null {
  if (text === null || !text.startsWith(NOT_WRITTEN)) return null;
  const rest = text.slice(NOT_WRITTEN.length);
  const folderAt = rest.indexOf(';folder=');
  const errorAt = folderAt < 0 ? -1 : rest.indexOf(';error=', folderAt);
  if (!rest.startsWith('cause=') || folderAt < 0 || errorAt < 0) return null;
  return {
    cause: causeOf(rest.slice('cause='.length, folderAt)),
    folder: rest.slice(folderAt + ';folder='.length, errorAt),
    error: rest.slice(errorAt + ';error='.length),
  };
}

/** The folder of a file's path, Windows or POSIX separators alike. */
export function folderOf(path: string): string {
  const at = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return at > 0 ? path.slice(0, at) : path;
}

export async function runFullDiagnostics(redaction: 'default' | 'debug' = 'default'): Promise<void> {
  const state = diagnosticsStore.get();
  if (state.running || state.manualBusy || state.manual?.active || state.selfTestRunning) throw new Error(RUN_REFUSED);
  ownRunBegan = true;
  diagnosticsStore.set({ running: true, reported: {}, skipped: {}, current: -1, message: null, throughputAverage: null, stoppedBy: null, reportPath: null, summary: null, reduced: null, runError: null });
  appStore.set({ diagnosticNodeSelectionBlocked: true, diagnosticRunActive: true });
  // The steps are followed for the whole run, wherever the user goes meanwhile.
  const stopWatching = watchDiagnosticProgress();
  try {
    const report = await invoke('run_full_diagnostics', {
      options: { scope: 'full', redaction, allowTemporaryConnection: true, timeoutSeconds: 90, mediaAbTest: true, targetNodeName: null },
    });
    takeRunReport(report);
    await readRuntimeAfterRun();
  } catch (error) {
    diagnosticsStore.set({ runError: errorMessageOf(error) });
  } finally {
    stopWatching();
    // The selection block stays until the user picks a node.
    appStore.set({ diagnosticRunActive: false });
    diagnosticsStore.set({ running: false });
  }
}

/**
 * The run's report as the screen shows it. A report that could not be
 * written names no file: "" is no report to open. The summary is the
 * report's own; the page judges nothing.
 */
function takeRunReport(report: unknown): void {
  const record = recordOf(report);
  const path = typeof record?.reportPath === 'string' && record.reportPath !== '' ? record.reportPath : null;
  const stoppedBy = diagnosticsStore.get().stoppedBy ?? runStopOf(report);
  diagnosticsStore.set({ reportPath: path, summary: summaryStatusOf(report), reduced: path === null ? null : reducedReportOf(report), stoppedBy });
}

/**
 * What the report names as having stopped the run (its "run-stop" section's
 * check), when no step said it: a run that left the runtime as it was after
 * a connect that had failed.
 */
export function runStopOf(report: unknown): string | null {
  const sections = recordOf(report)?.sections;
  if (!Array.isArray(sections)) return null;
  const section = sections.map(recordOf).find((each) => each?.key === 'run-stop');
  const items = Array.isArray(section?.items) ? section.items.map(recordOf) : [];
  const message = items[0]?.message;
  return typeof message === 'string' && startStopText(message, 'en') !== null ? message : null;
}

async function readRuntimeAfterRun(): Promise<void> {
  try {
    applyRuntimeView(await invoke('get_runtime_state'), { epoch: appStore.get().authEpoch });
  } catch {
    // The next runtime event brings the state all the same.
  }
}

// ------------------------------------------------- a run this page did not start

/** The latest one-click run as the native side recorded it (the state query's `oneClickRun`). */
export interface RecordedRun {
  running: boolean;
  /** Its progress events so far, in the order they were sent. */
  progress: unknown[];
  /** Once ended: the report as its answer gave it, or the text that ended it. */
  report: unknown;
  error: string | null;
}

/** The state query's record of the latest run; null when there was none or it is no record. */
export function recordedRunOf(answer: unknown): RecordedRun | null {
  const run = recordOf(recordOf(answer)?.oneClickRun);
  if (run === null || typeof run.running !== 'boolean') return null;
  return {
    running: run.running,
    progress: Array.isArray(run.progress) ? run.progress : [],
    report: recordOf(run.report),
    error: typeof run.error === 'string' ? run.error : null,
  };
}

// The stop of the following of a run this page found under way; null when it follows none.
let stopFollowing: (() => void) | null = null;
// A run of the page's own began: its answer is its own, no record replaces it.
let ownRunBegan = false;

/** Shows a recorded run as it is: its steps afresh, and its end when it ended. */
function showRecordedRun(run: RecordedRun): void {
  diagnosticsStore.set({ reported: {}, skipped: {}, current: -1, message: null, throughputAverage: null, stoppedBy: null });
  for (const event of run.progress) applyProgress(event);
  if (run.running) {
    diagnosticsStore.set({ running: true, reportPath: null, summary: null, reduced: null, runError: null });
    return;
  }
  if (run.report !== null) {
    takeRunReport(run.report);
    diagnosticsStore.set({ runError: null });
  } else {
    diagnosticsStore.set({ reportPath: null, summary: null, reduced: null, runError: run.error });
  }
  diagnosticsStore.set({ running: false });
}

/**
 * A run found under way (the page started afresh during it): shown as
 * running, owning the node selection as the page's own run does, followed by
 * its events and by reading the state every 2 s while the page is visible
 * (and when it becomes visible) until the record says it ended; then its end
 * is shown and the runtime state read, as after a run of the page's own.
 */
function followRecordedRun(run: RecordedRun): void {
  showRecordedRun(run);
  appStore.set({ diagnosticsUnlocked: true, diagnosticNodeSelectionBlocked: true, diagnosticRunActive: true });
  if (stopFollowing !== null) return;
  const stopWatching = watchDiagnosticProgress();
  let reading = false;
  const stop = () => {
    clearInterval(timer);
    document.removeEventListener('visibilitychange', read);
    stopWatching();
    stopFollowing = null;
  };
  const read = () => {
    if (reading || document.visibilityState === 'hidden') return;
    reading = true;
    invoke('get_manual_diagnostics_state')
      .then(async (answer) => {
        const latest = recordedRunOf(answer);
        if (latest === null || latest.running) return;
        stop();
        showRecordedRun(latest);
        // The selection block stays until the user picks a node.
        appStore.set({ diagnosticRunActive: false });
        await readRuntimeAfterRun();
      }, () => undefined)
      .finally(() => {
        reading = false;
      });
  };
  const timer = setInterval(read, MANUAL_STATE_POLL_MS);
  document.addEventListener('visibilitychange', read);
  stopFollowing = stop;
}

/**
 * A page that starts afresh (reloaded, or back after its web process ended)
 * shows the latest run of this process as it is: under way, or ended with its
 * result. Either one unlocks the screen: the person unlocked it to run it.
 */
function takeRecordedRun(answer: unknown): void {
  const run = recordedRunOf(answer);
  if (run === null || ownRunBegan) return;
  if (run.running) {
    followRecordedRun(run);
    return;
  }
  showRecordedRun(run);
  appStore.set({ diagnosticsUnlocked: true });
}

export function openDiagnosticReport(): Promise<unknown> {
  const path = diagnosticsStore.get().reportPath;
  if (path === null) return Promise.resolve();
  return invoke('open_diagnostic_report', { path });
}

// ---------------------------------------------------------------- self test

// The codes a self-test document names its refusal or failure by.
const SELF_TEST_REASONS: Readonly<Record<string, string>> = {
  runtime_active: 'diagnostics.selfTestReasons.runtimeActive',
  runtime_network_residue: 'diagnostics.selfTestReasons.networkResidue',
  runtime_proxy_ports_occupied: 'diagnostics.selfTestReasons.proxyPortsOccupied',
  proxy_probe_failed: 'diagnostics.selfTestReasons.proxyProbeFailed',
  system_state_changed: 'diagnostics.selfTestReasons.systemStateChanged',
  process_cleanup_failed: 'diagnostics.selfTestReasons.processCleanupFailed',
  fast_measurement_unusable: 'diagnostics.selfTestReasons.measurementUnusable',
  self_test_failed: 'diagnostics.selfTestReasons.selfTestFailed',
};
const NOT_IN_THIS_BUILD = 'not available in this build';

const recordOf = (value: unknown): Record<string, unknown> | null =>
  value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;

/**
 * Why a self test did not pass, as text keys: its refusal or failure code,
 * else for a limited result what it lacked (no site reached, or none set up
 * in this build: no target was even tried; no usable speed measurement, or
 * none in this build). Nothing for a pass.
 */
export function selfTestReasons(document: Record<string, unknown>): string[] {
  const code = [document.failureReason, document.reason].find((value) => typeof value === 'string' && value !== '');
  if (typeof code === 'string') return [SELF_TEST_REASONS[code] ?? 'diagnostics.selfTestReasons.unknown'];
  if (document.status !== 'limited') return [];
  const reasons: string[] = [];
  const sites = recordOf(document.sites);
  if (sites !== null && sites.domesticReachable !== true && sites.globalReachable !== true) {
    const targets = Array.isArray(sites.targets) ? sites.targets.map(recordOf) : [];
    // A target that was tried has a latency, even a failed one.
    const tried = targets.some((target) => typeof target?.latencyMs === 'number');
    reasons.push(tried ? 'diagnostics.selfTestReasons.noSiteReached' : 'diagnostics.selfTestReasons.sitesUnavailable');
  }
  const measurement = recordOf(document.speedTestMeasurement);
  if (measurement !== null && measurement.measurementUsable !== true) {
    const unavailable = typeof measurement.errorClass === 'string' && measurement.errorClass.includes(NOT_IN_THIS_BUILD);
    reasons.push(unavailable ? 'diagnostics.selfTestReasons.measurementUnavailable' : 'diagnostics.selfTestReasons.measurementUnusable');
  }
  return reasons.length > 0 ? reasons : ['diagnostics.selfTestReasons.unknown'];
}

/** The connection a self test is about: type, phase and node. */
export function connectionSignature(state: Pick<AppState, 'proxyType' | 'runtimeUiPhase' | 'activeNodeId'>): string {
  return `${state.proxyType}|${state.runtimeUiPhase}|${state.activeNodeId ?? ''}`;
}

/** The status, the reasons and the result file's path of a self-test document; null when it is not one. */
export function selfTestOutcomeOf(value: unknown, tested = ''): SelfTestOutcome | null {
  const record = recordOf(value);
  if (record === null || typeof record.status !== 'string' || record.status === '') return null;
  return {
    status: record.status,
    reasons: selfTestReasons(record),
    resultPath: typeof record.resultPath === 'string' && record.resultPath !== '' ? record.resultPath : null,
    tested,
  };
}

/** The proxy-only self test on the active node, with the native side's defaults. */
export async function runProxyOnlySelfTest(): Promise<void> {
  const state = diagnosticsStore.get();
  if (state.running || state.manualBusy || state.manual?.active || state.selfTestRunning) throw new Error(RUN_REFUSED);
  diagnosticsStore.set({ selfTestRunning: true, selfTest: null, selfTestError: null });
  const tested = connectionSignature(appStore.get());
  try {
    const outcome = selfTestOutcomeOf(await invoke('run_proxy_only_self_test', { options: {} }), tested);
    if (outcome === null) throw new Error('the self test answered no status');
    diagnosticsStore.set({ selfTest: outcome });
  } catch (error) {
    diagnosticsStore.set({ selfTestError: errorMessageOf(error) });
  } finally {
    diagnosticsStore.set({ selfTestRunning: false });
  }
}

// ---------------------------------------------------------- manual sessions

// Counts the manual actions begun: a state read sent before one is older than its answer.
let manualActions = 0;

/**
 * One start, stop or test-case action at a time. A failed start or stop keeps
 * the native side's text for the card (which words it in the person's
 * language, `manualRefusalKey`) and fetches the state again, since a refusal
 * often means the page was wrong about it: a recording begun or ended
 * outside this card.
 */
async function manualAction(action: () => Promise<void>, rereadOnFailure = false): Promise<void> {
  const state = diagnosticsStore.get();
  if (state.manualBusy || state.running || state.selfTestRunning) throw new Error(RUN_REFUSED);
  manualActions += 1;
  diagnosticsStore.set({ manualBusy: true, manualError: null });
  try {
    await action();
  } catch (error) {
    diagnosticsStore.set({ manualError: errorMessageOf(error) });
    if (rereadOnFailure) {
      try {
        takeManual(await invoke('get_manual_diagnostics_state'));
      } catch {
        // The card keeps what it had; the next read brings the state.
      }
    }
  } finally {
    diagnosticsStore.set({ manualBusy: false });
  }
}

// The native side's refusals of a start or stop, by their text, and the
// person's words for each; any other failure reads as MANUAL_FAILED_KEY with
// the system's text beneath it.
const MANUAL_REFUSAL_KEYS: Readonly<Record<string, string>> = {
  'manual diagnostics already running': 'diagnostics.manualRefused.alreadyRecording',
  manual_diagnostics_operation_busy: 'diagnostics.manualRefused.busy',
  'one-click diagnostics are running; wait for completion before starting manual diagnostics': 'diagnostics.manualRefused.fullRun',
  'one-click diagnostics are running; wait for completion before stopping manual diagnostics': 'diagnostics.manualRefused.fullRun',
  'Client restart is in progress': 'diagnostics.manualRefused.restarting',
  manual_live_capture_finalize_pending: 'diagnostics.manualRefused.stopAgain',
  'failed to finalize Kernel diagnostic logs; retry stopping manual diagnostics': 'diagnostics.manualRefused.stopAgain',
};
export const MANUAL_FAILED_KEY = 'diagnostics.manualFailed';

/** The text key of a start's or stop's failure; null for one the catalogue has no words of its own for. */
export function manualRefusalKey(text: string): string | null {
  return Object.prototype.hasOwnProperty.call(MANUAL_REFUSAL_KEYS, text) ? MANUAL_REFUSAL_KEYS[text]! : null;
}

export function startManualDiagnostics(): Promise<void> {
  return manualAction(async () => {
    takeManual(await invoke('start_manual_diagnostics'));
    if (diagnosticsStore.get().manual?.active) showNotice(t('diagnostics.manualStarted'), 'success');
  }, true);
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
  }, true);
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
function caseAction(event: () => ManualDiagnosticEventInput, beforeShown: (manual: ManualDiagnosticsState) => void = () => undefined): Promise<void> {
  return manualAction(async () => {
    try {
      const answer = await invoke('append_manual_diagnostic_event', { event: event() });
      const manual = manualStateOf(answer);
      if (manual !== null) beforeShown(manual);
      takeManual(answer);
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

/** When this page saw its open case begin: {caseId, at} (the state names no time). */
export const CASE_BEGAN_KEY = 'pyrrox.diagnostics.case-began';

// Noted before the answer is shown, so the case is drawn with its time at once.
function noteCaseBegan(manual: ManualDiagnosticsState): void {
  const caseId = manual.activeTestCase?.caseId;
  if (typeof caseId !== 'string') return;
  try {
    window.localStorage.setItem(CASE_BEGAN_KEY, JSON.stringify({ caseId, at: new Date().toISOString() }));
  } catch {
    // The case is shown without its time.
  }
}

/** When the open case `caseId` began, as this page saw it (kept across reloads and relaunches); null when unknown. */
export function caseBeganAt(caseId: unknown): string | null {
  if (typeof caseId !== 'string') return null;
  try {
    const noted: unknown = JSON.parse(window.localStorage.getItem(CASE_BEGAN_KEY) ?? 'null');
    const record = recordOf(noted);
    return record !== null && record.caseId === caseId && typeof record.at === 'string' ? record.at : null;
  } catch {
    return null;
  }
}

export function beginTestCase(targetLabel: CaseTarget, expectedOutbound: ExpectedOutbound): Promise<void> {
  return caseAction(() => {
    const runId = diagnosticsStore.get().manual?.reportId;
    if (!diagnosticsStore.get().manual?.active || runId == null) throw new Error('manual diagnostics are not recording');
    if (!CASE_TARGETS.includes(targetLabel) || !EXPECTED_OUTBOUNDS.includes(expectedOutbound)) {
      throw new Error('unknown test case target');
    }
    return { key: 'validation.case.begin', message: '', details: { runId, targetLabel, expectedOutbound }, critical: true };
  }, noteCaseBegan);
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

/**
 * The session's state read again (one read at a time); a failed read keeps
 * what the page has, and so does an answer that a start, stop or test-case
 * action begun since has overtaken. A read that finds no recording where the
 * page knows none either keeps the page's: the report of the session it
 * stopped stays offered (the read names no session, so no report).
 */
function rereadManualState(): Promise<void> {
  if (rereading === null) {
    const sentAfter = manualActions;
    rereading = invoke('get_manual_diagnostics_state')
      .then((answer) => {
        const { manual, manualBusy } = diagnosticsStore.get();
        if (manualActions !== sentAfter || manualBusy) return;
        if (manual !== null && !manual.active && manualStateOf(answer)?.active === false) return;
        takeManual(answer);
      }, () => undefined)
      .finally(() => {
        rereading = null;
      });
  }
  return rereading;
}

export const MANUAL_STATE_POLL_MS = 2_000;

/**
 * While the Diagnostics screen is shown: the recording's state read at once,
 * every 2 s while the page is visible and again when it becomes visible, so
 * that the card shows a recording begun or ended outside it (another caller
 * of the bridge, the window's resumed session) as it is. Returns the stop.
 */
export function watchManualState(): () => void {
  if (!isDesktop()) return () => undefined;
  const read = () => {
    if (document.visibilityState !== 'hidden') void rereadManualState();
  };
  const timer = setInterval(read, MANUAL_STATE_POLL_MS);
  document.addEventListener('visibilitychange', read);
  read();
  return () => {
    clearInterval(timer);
    document.removeEventListener('visibilitychange', read);
  };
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
  manualActions = 0;
  ownRunBegan = false;
  stopFollowing?.();
  diagnosticsStore.set({ ...IDLE });
}
