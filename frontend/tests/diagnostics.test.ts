import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CASE_TARGETS,
  PROGRESS_STEPS,
  TELEMETRY_LIMIT,
  applyProgress,
  beginTestCase,
  diagnosticsStore,
  endTestCase,
  flushTelemetry,
  MANUAL_STATE_POLL_MS,
  openDiagnosticReport,
  openManualReport,
  queueTelemetry,
  queuedTelemetry,
  readManualStateAtStart,
  RUN_REFUSED,
  runFullDiagnostics,
  runProxyOnlySelfTest,
  startManualDiagnostics,
  stepState,
  stopManualDiagnostics,
  tapVersionLine,
  unwrittenReportOf,
  watchManualState,
} from '../src/flows/diagnostics';
import { setLanguage } from '../src/i18n';
import { appStore } from '../src/store/appState';
import { runtimeView } from './support/desktop';
import { fail, installMockIpc, type MockIpc } from './support/mockIpc';
import { resetPage } from './support/reset';

let ipc: MockIpc | null = null;
beforeEach(() => {
  resetPage();
});
afterEach(() => {
  ipc?.uninstall();
  ipc = null;
  vi.useRealTimers();
});

const ACTIVE = { active: true, eventCount: 0, activeTestCase: null, reportId: 'r1', startedAt: '2026-12-18T10:00:00Z', reportPath: null };
const STOPPED = { ...ACTIVE, active: false, reportPath: 'C:\\reports\\r1.json' };

describe('unlocking', () => {
  it('ten taps within 15 seconds unlock, with a notice from the sixth tap', () => {
    vi.useFakeTimers();
    const notices: Array<string | undefined> = [];
    for (let tap = 1; tap <= 10; tap += 1) {
      tapVersionLine(tap * 1_400);
      notices.push(appStore.get().notice?.text);
    }
    expect(appStore.get().diagnosticsUnlocked).toBe(true);
    expect(notices.slice(0, 5)).toEqual([undefined, undefined, undefined, undefined, undefined]);
    expect(notices[5]).toBe('4 more taps to unlock diagnostics');
    expect(notices[7]).toBe('2 more taps to unlock diagnostics');
    expect(notices[8]).toBe('1 more tap to unlock diagnostics');
    expect(notices[9]).toBe('Diagnostics unlocked');
  });

  it('a series longer than 15 seconds starts counting again', () => {
    vi.useFakeTimers();
    for (let tap = 0; tap < 9; tap += 1) tapVersionLine(tap * 1_000);
    tapVersionLine(15_001);
    expect(appStore.get().diagnosticsUnlocked).toBe(false);
    for (let tap = 1; tap < 10; tap += 1) tapVersionLine(15_001 + tap * 1_000);
    expect(appStore.get().diagnosticsUnlocked).toBe(true);
  });

  it.each([
    ['an active session at start unlocks', ACTIVE, true],
    ['an inactive one does not', STOPPED, false],
  ])('%s', async (_name, state, unlocked) => {
    ipc = installMockIpc({ answers: { get_manual_diagnostics_state: state } });
    await readManualStateAtStart();
    expect(appStore.get().diagnosticsUnlocked).toBe(unlocked);
  });
});

describe('the full run', () => {
  it('lists steps: earlier ones done unless they warned or failed, or the run passed them without a word', () => {
    diagnosticsStore.set({ running: true });
    applyProgress({ step: 'start', status: 'running' });
    applyProgress({ step: 'preflight', status: 'warn' });
    applyProgress({ step: 'public-ip-before', status: 'running' });
    applyProgress({ step: 'connect', status: 'failed' });
    applyProgress({ step: 'runtime-after', status: 'running' });
    applyProgress({ step: 'throughput', status: 'running', message: 'measuring' });
    applyProgress({ step: 'nonsense', status: 'done' });
    const states = PROGRESS_STEPS.map((_step, index) => stepState(diagnosticsStore.get(), index));
    expect(states).toEqual([
      'done', 'warn', 'done', 'failed', 'skipped', 'done', 'running',
      'pending', 'pending', 'pending', 'pending', 'pending', 'pending',
    ]);
    expect(diagnosticsStore.get().message).toBe('measuring');
  });

  // A connect that staged a connection sends only "running"; the wait for
  // that connection says whether it came up.
  it.each([
    ['the wait failed: the connection never came up', 'failed', 5, 'failed', 'failed'],
    ['the wait matched', 'done', 6, 'done', 'done'],
    ['the wait goes on', 'running', 4, 'running', 'running'],
    ['the run handed off before any wait', undefined, 12, 'skipped', 'skipped'],
  ] as const)('a connect that began a connection reads as its wait: %s', (_name, wait, current, connect, waitShown) => {
    diagnosticsStore.set({ running: true });
    applyProgress({ step: 'connect', status: 'running', current: 4 });
    if (wait !== undefined) applyProgress({ step: 'wait-connected', status: wait, current: 5 });
    if (current > 5) applyProgress({ step: PROGRESS_STEPS[current], status: 'running', current: current + 1 });
    const at = (step: string) => stepState(diagnosticsStore.get(), PROGRESS_STEPS.indexOf(step as (typeof PROGRESS_STEPS)[number]));
    expect([at('connect'), at('wait-connected')]).toEqual([connect, waitShown]);
  });

  it('a connect that said its own outcome keeps it whatever the wait did', () => {
    diagnosticsStore.set({ running: true });
    applyProgress({ step: 'connect', status: 'done', current: 4, message: '诊断前已连接，保持当前会话' });
    applyProgress({ step: 'runtime-after', status: 'running', current: 6 });
    const states = PROGRESS_STEPS.map((_step, index) => stepState(diagnosticsStore.get(), index));
    expect(states.slice(3, 6)).toEqual(['done', 'skipped', 'running']);
  });

  it('a step its event marks skipped reads as skipped in its own words, whatever its status, until a later event of it says otherwise', () => {
    diagnosticsStore.set({ running: true });
    const skippedThroughput = {
      step: 'throughput', status: 'done', current: 7, message: '当前运行态未连接，已跳过 TCP 下载能力采样',
      messageKey: 'diagnostics.progressMessage.throughputSkipped', messageArgs: null, skipped: true,
    };
    applyProgress({ step: 'throughput', status: 'running', current: 7 });
    applyProgress(skippedThroughput);
    applyProgress({ step: 'public-ip-after', status: 'running', current: 8, message: null, skipped: true });
    applyProgress({ step: 'traffic', status: 'running', current: 9, message: null });
    const state = () => diagnosticsStore.get();
    const at = (step: string) => stepState(state(), PROGRESS_STEPS.indexOf(step as (typeof PROGRESS_STEPS)[number]));
    expect([at('throughput'), at('public-ip-after'), at('traffic')]).toEqual(['skipped', 'skipped', 'running']);
    expect(state().skipped).toEqual({ throughput: 'Not connected; TCP download sampling skipped', 'public-ip-after': '' });
    // A failure stays a failure; an event without the mark takes it away.
    applyProgress({ ...skippedThroughput, status: 'failed' });
    expect(at('throughput')).toBe('failed');
    applyProgress({ step: 'public-ip-after', status: 'running', current: 8, message: null });
    expect(at('public-ip-after')).toBe('running');
  });

  it('the exit after connecting reads running while its probes run beside the traffic step, then as its own closing event says', () => {
    diagnosticsStore.set({ running: true });
    const at = (step: string) => stepState(diagnosticsStore.get(), PROGRESS_STEPS.indexOf(step as (typeof PROGRESS_STEPS)[number]));
    applyProgress({ step: 'public-ip-after', status: 'running', current: 8, message: null });
    applyProgress({ step: 'traffic', status: 'running', current: 9, message: null });
    expect([at('public-ip-after'), at('traffic')]).toEqual(['running', 'running']);
    applyProgress({ step: 'public-ip-after', status: 'done', current: 8, message: null });
    expect(at('public-ip-after')).toBe('done');
    applyProgress({ step: 'public-ip-after', status: 'warn', current: 8, message: null, skipped: true });
    expect(at('public-ip-after')).toBe('skipped');
    // Another step passed while still announced reads done, as before.
    applyProgress({ step: 'recovery', status: 'running', current: 10, message: null });
    expect(at('traffic')).toBe('done');
    // A run that ended without the closing event does not leave it running.
    diagnosticsStore.set({ running: false });
    applyProgress({ step: 'public-ip-after', status: 'running', current: 8, message: null });
    expect(at('public-ip-after')).toBe('done');
  });

  it('runs with the options, applies the runtime state, keeps the selection blocked and the report path', async () => {
    ipc = installMockIpc({
      answers: {
        run_full_diagnostics: async () => {
          expect(appStore.get()).toMatchObject({ diagnosticRunActive: true, diagnosticNodeSelectionBlocked: true });
          await new Promise((resolve) => setTimeout(resolve, 0));
          ipc?.emit('diagnostic-progress', { step: 'connect', label: 'Connect', status: 'warn', current: 4, total: 13, message: null, at: '' });
          return { reportPath: 'C:\\reports\\full.json' };
        },
        get_runtime_state: runtimeView({ intentRevision: 9, appliedIntentRevision: 9, activeNodeId: 'Tokyo' }),
        open_diagnostic_report: null,
      },
    });
    await runFullDiagnostics();
    expect(ipc.calls.find((call) => call.command === 'run_full_diagnostics')).toEqual({
      command: 'run_full_diagnostics',
      args: { options: { scope: 'full', redaction: 'default', allowTemporaryConnection: true, timeoutSeconds: 90, mediaAbTest: true, targetNodeName: null } },
    });
    expect(appStore.get()).toMatchObject({ diagnosticRunActive: false, diagnosticNodeSelectionBlocked: true, runtimeIntentRevision: 9 });
    expect(diagnosticsStore.get()).toMatchObject({ running: false, reportPath: 'C:\\reports\\full.json', reported: { connect: 'warn' } });
    expect(ipc.commands()).toContain('plugin:event|unlisten');
  });

  it('shows a message by its key in the user\'s language, else as sent', async () => {
    diagnosticsStore.set({ running: true });
    const event = (message: string | null, messageKey: string | null, messageArgs: { detail: string } | null) => ({
      step: 'done', label: '诊断完成', status: 'warn', current: 13, total: 13, message, at: '', labelKey: 'diagnostics.progressStep.done', messageKey, messageArgs,
    });
    applyProgress(event('已保存采集结果：C:\\r.txt', 'diagnostics.progressMessage.collectedResultsSaved', { detail: 'C:\\r.txt' }));
    expect(diagnosticsStore.get().message).toBe('Collected results saved: C:\\r.txt');
    applyProgress(event('运行态已进入接管状态', 'diagnostics.progressMessage.runtimeTakenOver', null));
    expect(diagnosticsStore.get().message).toBe('The connection has taken over the network');
    // No key, or one the catalogue does not have: the message as sent.
    applyProgress(event('runtime entered error', null, null));
    expect(diagnosticsStore.get().message).toBe('runtime entered error');
    applyProgress(event('新消息', 'diagnostics.progressMessage.fromALaterBuild', { detail: 'x' }));
    expect(diagnosticsStore.get().message).toBe('新消息');
    // In the user's language.
    await setLanguage('CN');
    applyProgress(event('临时连接已清理', 'diagnostics.progressMessage.temporaryConnectionCleared', null));
    expect(diagnosticsStore.get().message).toBe('临时连接已清理');
    applyProgress(event('budgetMs=90000', 'diagnostics.progressMessage.budget', { detail: '90000' }));
    expect(diagnosticsStore.get().message).toBe('采集预算：90000 毫秒');
  });

  it('a report that names no file offers none to open', async () => {
    ipc = installMockIpc({
      answers: { run_full_diagnostics: { reportPath: '' }, get_runtime_state: runtimeView({}), open_diagnostic_report: null },
    });
    await runFullDiagnostics();
    expect(diagnosticsStore.get()).toMatchObject({ running: false, reportPath: null, runError: null });
    await openDiagnosticReport();
    expect(ipc.commands()).not.toContain('open_diagnostic_report');
  });

  it.each([
    ['pass', 'pass'],
    ['fail', 'fail'],
    ['limited', 'limited'],
    ['a word that is no status', 'Fail'],
    ['no status', undefined],
  ])('keeps the summary the report names: %s', async (_name, summaryStatus) => {
    ipc = installMockIpc({
      answers: { run_full_diagnostics: { reportPath: '/r/x.txt', summaryStatus }, get_runtime_state: runtimeView({}) },
    });
    await runFullDiagnostics();
    const known = ['pass', 'limited', 'warn', 'fail', 'skipped'];
    expect(diagnosticsStore.get().summary).toBe(known.includes(summaryStatus as string) ? summaryStatus : null);
  });

  it('a run that failed shows its reason and no summary of an earlier run', async () => {
    ipc = installMockIpc({
      answers: { run_full_diagnostics: { reportPath: '/r/x.txt', summaryStatus: 'pass' }, get_runtime_state: runtimeView({}) },
    });
    await runFullDiagnostics();
    ipc.uninstall();
    const unwritten = 'diagnostics_report_not_written:cause=full;folder=/r;error=No space left on device (os error 28)';
    ipc = installMockIpc({ answers: { run_full_diagnostics: fail(unwritten) } });
    await runFullDiagnostics();
    expect(diagnosticsStore.get()).toMatchObject({ reportPath: null, summary: null, reduced: null, runError: unwritten });
  });

  it.each([
    ['a cause and a folder', 'diagnostics_report_not_written:cause=read-only;folder=C:\\Users\\a;b\\Downloads\\Pyrrox-Diagnostics;error=Access is denied. (os error 5)',
      { cause: 'read-only', folder: 'C:\\Users\\a;b\\Downloads\\Pyrrox-Diagnostics', error: 'Access is denied. (os error 5)' }],
    ['no folder, a text with the separators', 'diagnostics_report_not_written:cause=folder-unavailable;folder=;error=x;folder=y;error=z',
      { cause: 'folder-unavailable', folder: '', error: 'x;folder=y;error=z' }],
    ['a cause of a later build', 'diagnostics_report_not_written:cause=gone-away;folder=/r;error=e', { cause: 'other', folder: '/r', error: 'e' }],
    ['another text', 'the diagnostics report was not written: disk full', null],
    ['the code without its values', 'diagnostics_report_not_written:cause=full', null],
  ])('reads the answer of a report without a file: %s', (_name, text, expected) => {
    expect(unwrittenReportOf(text)).toEqual(expected);
  });

  it.each([
    ['the fallback with its cause', { uploadReadyPayload: { fallback: true, reason: 'failed to build diagnostic report in-process: No space left on device (os error 28)' },
      sections: [{ items: [{ name: 'report-build-fallback', details: { cause: { kind: 'full', error: 'No space left on device (os error 28)' } } }] }] },
      { cause: 'full', error: 'No space left on device (os error 28)', checks: null }],
    ['the fallback after its checks', { uploadReadyPayload: { fallback: true, reason: 'x' },
      sections: [{ items: [{ name: 'report-build-fallback', details: { cause: { kind: 'full', error: 'e' }, checks: { summaryStatus: 'pass', notPassed: [] } } }] }] },
      { cause: 'full', error: 'e', checks: 'pass' }],
    ['a summary of a later build', { uploadReadyPayload: { fallback: true, reason: 'x' },
      sections: [{ items: [{ name: 'report-build-fallback', details: { cause: { kind: 'full', error: 'e' }, checks: { summaryStatus: 'unknown' } } }] }] },
      { cause: 'full', error: 'e', checks: null }],
    ['a report its self-check held back', { uploadReadyPayload: { fallback: true, reason: 'x' },
      sections: [{ items: [{ name: 'report-build-fallback', details: { cause: { kind: 'withheld', error: 'diagnostic report withheld' }, checks: { summaryStatus: 'warn' } } }] }] },
      { cause: 'withheld', error: 'diagnostic report withheld', checks: 'warn' }],
        ['a fallback without one: its reason', { uploadReadyPayload: { fallback: true, reason: 'failed to build diagnostic report in-process: boom' }, sections: [] },
      { cause: 'other', error: 'failed to build diagnostic report in-process: boom', checks: null }],
    ['the full report', { uploadReadyPayload: { schemaVersion: 1, input: {} }, sections: [{ items: [{ name: 'report-build-fallback', details: { cause: { kind: 'full' } } }] }] }, null],
  ])('tells a shorter report by its own account: %s', async (_name, report, reduced) => {
    ipc = installMockIpc({ answers: { run_full_diagnostics: { reportPath: '/r/x.txt', summaryStatus: 'limited', ...report }, get_runtime_state: runtimeView({}) } });
    await runFullDiagnostics();
    expect(diagnosticsStore.get().reduced).toEqual(reduced);
  });

  it('never runs beside a manual session', async () => {
    ipc = installMockIpc({ answers: { start_manual_diagnostics: ACTIVE } });
    await startManualDiagnostics();
    await expect(runFullDiagnostics()).rejects.toThrow('diagnostics_busy');
    expect(ipc.commands()).not.toContain('run_full_diagnostics');
    diagnosticsStore.set({ running: true });
    await expect(startManualDiagnostics()).rejects.toThrow('diagnostics_busy');
  });
});

describe('a page that starts afresh (reloaded, or back after its web process ended)', () => {
  const event = (step: string, status: string, messageKey: string | null = null, detail = '') => ({
    step, label: step, status, current: PROGRESS_STEPS.indexOf(step as (typeof PROGRESS_STEPS)[number]) + 1, total: 13,
    message: detail, at: '', labelKey: null, messageKey, messageArgs: detail === '' ? null : { detail },
  });
  const PROGRESS = [
    event('start', 'running'),
    event('connect', 'warn'),
    event('throughput', 'done', 'diagnostics.progressMessage.throughputAverage', '4.2 MB/s'),
    event('report', 'done'),
    event('done', 'done'),
  ];
  const FALLBACK = {
    reportPath: 'C:\\Users\\a\\Downloads\\r.txt', summaryStatus: 'limited', uploadReadyPayload: { fallback: true, reason: 'x' },
    sections: [{ items: [{ name: 'report-build-fallback', details: { cause: { kind: 'full', error: 'x' }, checks: { summaryStatus: 'warn' } } }] }],
  };
  const UNWRITTEN = 'diagnostics_report_not_written:cause=full;folder=/r;error=No space left on device (os error 28)';
  const stateOf = (oneClickRun: unknown) => ({ ...STOPPED, reportId: null, startedAt: null, reportPath: null, oneClickRun });
  const shown = () => {
    const { manual: _manual, ...rest } = diagnosticsStore.get();
    return rest;
  };

  it.each([
    ['a report', { reportPath: 'C:\\Users\\a\\Downloads\\r.txt', summaryStatus: 'pass' }, null],
    ['a shorter report', FALLBACK, null],
    ['a report without a file', null, UNWRITTEN],
  ])('a run that ended shows its result as the page that ran it did: %s', async (_name, report, error) => {
    ipc = installMockIpc({
      answers: {
        run_full_diagnostics: async () => {
          await new Promise((resolve) => setTimeout(resolve, 0));
          for (const each of PROGRESS) ipc?.emit('diagnostic-progress', each);
          if (error !== null) throw error;
          return report;
        },
        get_runtime_state: runtimeView({}),
      },
    });
    await runFullDiagnostics();
    const ranIt = shown();
    expect(ranIt.running).toBe(false);
    ipc.uninstall();
    resetPage();

    ipc = installMockIpc({ answers: { get_manual_diagnostics_state: stateOf({ running: false, progress: PROGRESS, report, error }) } });
    await readManualStateAtStart();
    expect(shown()).toEqual(ranIt);
    expect(appStore.get()).toMatchObject({ diagnosticsUnlocked: true, diagnosticRunActive: false });
  });

  it('a run under way shows as running, owns the node selection, follows its events and shows its end', async () => {
    vi.useFakeTimers();
    let record: unknown = { running: true, progress: PROGRESS.slice(0, 2), report: null, error: null };
    ipc = installMockIpc({ answers: { get_manual_diagnostics_state: () => stateOf(record), get_runtime_state: runtimeView({ intentRevision: 5, appliedIntentRevision: 5 }) } });
    await readManualStateAtStart();
    await vi.advanceTimersByTimeAsync(0);
    expect(appStore.get()).toMatchObject({ diagnosticsUnlocked: true, diagnosticRunActive: true, diagnosticNodeSelectionBlocked: true });
    expect(diagnosticsStore.get()).toMatchObject({ running: true, current: 3, reported: { start: 'running', connect: 'warn' } });
    await expect(runFullDiagnostics()).rejects.toThrow(RUN_REFUSED);
    // Its events reach the page as they come.
    ipc.emit('diagnostic-progress', PROGRESS[2]);
    expect(diagnosticsStore.get()).toMatchObject({ running: true, throughputAverage: 'Average download speed 4.2 MB/s' });
    await vi.advanceTimersByTimeAsync(MANUAL_STATE_POLL_MS);
    expect(diagnosticsStore.get().running).toBe(true);
    record = { running: false, progress: PROGRESS, report: { reportPath: '/r/x.txt', summaryStatus: 'warn' }, error: null };
    await vi.advanceTimersByTimeAsync(MANUAL_STATE_POLL_MS);
    expect(diagnosticsStore.get()).toMatchObject({ running: false, reportPath: '/r/x.txt', summary: 'warn', current: 12 });
    // As after a run of its own: the runtime read, the block kept until a node is picked.
    expect(appStore.get()).toMatchObject({ diagnosticRunActive: false, diagnosticNodeSelectionBlocked: true, runtimeIntentRevision: 5 });
    expect(ipc.commands()).toContain('plugin:event|unlisten');
    const reads = ipc.commands().filter((command) => command === 'get_manual_diagnostics_state').length;
    await vi.advanceTimersByTimeAsync(3 * MANUAL_STATE_POLL_MS);
    expect(ipc.commands().filter((command) => command === 'get_manual_diagnostics_state').length).toBe(reads);
  });

  it('without a run in this process the screen stays locked and shows none', async () => {
    ipc = installMockIpc({ answers: { get_manual_diagnostics_state: stateOf(null) } });
    await readManualStateAtStart();
    expect(appStore.get().diagnosticsUnlocked).toBe(false);
    expect(diagnosticsStore.get()).toMatchObject({ running: false, current: -1, reportPath: null, runError: null });
  });
});

describe('the proxy-only self test', () => {
  // The sites and the speed measurement as a self test run from Off reports
  // them: none set up in this build (no target tried), or tried and missed.
  const untried = { domesticReachable: false, globalReachable: false, localProxyReady: true, targets: [{ key: 'domestic', reachable: false, latencyMs: null, errorClass: 'unknown', statusCode: null }] };
  const missed = { ...untried, targets: [{ key: 'domestic', reachable: false, latencyMs: 812, errorClass: 'timeout', statusCode: null }] };
  const reached = { ...untried, domesticReachable: true };
  const noService = { measurementUsable: false, errorClass: 'speed-test service is not available in this build' };
  const noSample = { measurementUsable: false, errorClass: 'insufficient_sample' };
  it.each([
    ['a pass', { status: 'pass', resultPath: 'C:\\logs\\r.log', nodeName: 'Tokyo' }, { status: 'pass', reasons: [], resultPath: 'C:\\logs\\r.log' }],
    ['a refusal while connected', { status: 'limited', reason: 'runtime_active', resultPath: 'C:\\logs\\r.log' }, { status: 'limited', reasons: ['diagnostics.selfTestReasons.runtimeActive'], resultPath: 'C:\\logs\\r.log' }],
    ['a refusal over residue', { status: 'limited', reason: 'runtime_network_residue' }, { status: 'limited', reasons: ['diagnostics.selfTestReasons.networkResidue'] }],
    ['a failure names its failure reason', { status: 'fail', failureReason: 'system_state_changed', reason: 'x' }, { status: 'fail', reasons: ['diagnostics.selfTestReasons.systemStateChanged'], resultPath: null }],
    ['a code the page does not know', { status: 'fail', failureReason: 'kernel_on_fire' }, { status: 'fail', reasons: ['diagnostics.selfTestReasons.unknown'] }],
    ['limited from Off in a build without public services', { status: 'limited', sites: untried, speedTestMeasurement: noService }, { status: 'limited', reasons: ['diagnostics.selfTestReasons.sitesUnavailable', 'diagnostics.selfTestReasons.measurementUnavailable'] }],
    ['limited: the sites tried and missed', { status: 'limited', sites: missed, speedTestMeasurement: { measurementUsable: true } }, { status: 'limited', reasons: ['diagnostics.selfTestReasons.noSiteReached'] }],
    ['limited: a site reached, the measurement unusable', { status: 'limited', sites: reached, speedTestMeasurement: noSample }, { status: 'limited', reasons: ['diagnostics.selfTestReasons.measurementUnusable'] }],
    ['limited with nothing to tell why', { status: 'limited' }, { status: 'limited', reasons: ['diagnostics.selfTestReasons.unknown'] }],
  ])('%s: status, reasons and result file', async (_name, answer, shown) => {
    ipc = installMockIpc({ answers: { run_proxy_only_self_test: answer } });
    await runProxyOnlySelfTest();
    expect(ipc.calls).toEqual([{ command: 'run_proxy_only_self_test', args: { options: {} } }]);
    expect(diagnosticsStore.get()).toMatchObject({ selfTestRunning: false, selfTest: shown, selfTestError: null });
  });

  it('shows the native text of a refused command, and an answer without a status as an error', async () => {
    ipc = installMockIpc({ answers: { run_proxy_only_self_test: fail('proxy-only self-test already running') } });
    await runProxyOnlySelfTest();
    expect(diagnosticsStore.get()).toMatchObject({ selfTest: null, selfTestError: 'proxy-only self-test already running' });
    ipc.answer('run_proxy_only_self_test', { resultPath: 'x' });
    await runProxyOnlySelfTest();
    expect(diagnosticsStore.get()).toMatchObject({ selfTest: null, selfTestError: 'the self test answered no status' });
  });

  it('never runs beside a full run or a manual session, nor they beside it', async () => {
    ipc = installMockIpc({ answers: { start_manual_diagnostics: ACTIVE } });
    await startManualDiagnostics();
    await expect(runProxyOnlySelfTest()).rejects.toThrow('diagnostics_busy');
    diagnosticsStore.set({ manual: null, running: true });
    await expect(runProxyOnlySelfTest()).rejects.toThrow('diagnostics_busy');
    diagnosticsStore.set({ running: false, selfTestRunning: true });
    await expect(runFullDiagnostics()).rejects.toThrow('diagnostics_busy');
    await expect(startManualDiagnostics()).rejects.toThrow('diagnostics_busy');
    expect(ipc.commands()).toEqual(['start_manual_diagnostics']);
  });
});

describe('manual sessions', () => {
  const appended = (mock: MockIpc) =>
    mock.calls
      .filter((call) => call.command === 'append_manual_diagnostic_event')
      .map((call) => (call.args as { event: { key: string; message: string; details: Record<string, unknown> } }).event);

  it('start, a test case on the state\'s report id, stop after the stop click', async () => {
    const withCase = { ...ACTIVE, activeTestCase: { caseId: 'case-1' } };
    ipc = installMockIpc({
      answers: {
        start_manual_diagnostics: ACTIVE,
        append_manual_diagnostic_event: (args: unknown) => {
          const key = (args as { event: { key: string } }).event.key;
          return key === 'validation.case.begin' ? withCase : ACTIVE;
        },
        stop_manual_diagnostics: STOPPED,
      },
    });
    await startManualDiagnostics();
    await beginTestCase(CASE_TARGETS[6]!, 'selected-proxy');
    expect(diagnosticsStore.get().manual?.activeTestCase?.caseId).toBe('case-1');
    await endTestCase();
    expect(diagnosticsStore.get().manual?.activeTestCase).toBeNull();
    await stopManualDiagnostics();
    expect(appended(ipc).map((event) => [event.key, event.message, event.details])).toEqual([
      ['validation.case.begin', '', { runId: 'r1', targetLabel: CASE_TARGETS[6], expectedOutbound: 'selected-proxy' }],
      ['validation.case.end', '', { caseId: 'case-1', runId: 'r1' }],
      ['ui.manual.stop_clicked', 'Manual diagnostics stop clicked', {}],
    ]);
    expect(ipc.commands().at(-1)).toBe('stop_manual_diagnostics');
    expect(diagnosticsStore.get().manual?.active).toBe(false);
  });

  it('opens the stopped session\'s report, never the draft of a recording or after a failed stop', async () => {
    const recording = { ...ACTIVE, reportPath: 'C:\\reports\\r1-in-progress.txt' };
    let stopAnswer: unknown = fail('manual_live_capture_finalize_pending');
    ipc = installMockIpc({
      answers: {
        start_manual_diagnostics: recording,
        append_manual_diagnostic_event: recording,
        stop_manual_diagnostics: () => stopAnswer,
        open_diagnostic_report: null,
      },
    });
    await startManualDiagnostics();
    await openManualReport();
    await stopManualDiagnostics();
    expect(diagnosticsStore.get().manualError).toBe('manual_live_capture_finalize_pending');
    await openManualReport();
    expect(ipc.commands()).not.toContain('open_diagnostic_report');

    stopAnswer = { ...STOPPED, reportPath: 'C:\\reports\\r1.txt' };
    await stopManualDiagnostics();
    await openManualReport();
    expect(ipc.calls.filter((call) => call.command === 'open_diagnostic_report')).toEqual([
      { command: 'open_diagnostic_report', args: { path: 'C:\\reports\\r1.txt' } },
    ]);
  });

  it('offers the nine labels of the build in table order, "other-redacted" last', () => {
    expect(CASE_TARGETS).toHaveLength(9);
    expect(new Set(CASE_TARGETS).size).toBe(9);
    expect(CASE_TARGETS.at(-1)).toBe('other-redacted');
    expect(CASE_TARGETS.slice(0, 8).every((label) => /^[a-z0-9-]+(\.[a-z0-9-]+)+$/.test(label))).toBe(true);
  });

  it('follows a recording begun and ended outside the card: read at once, every 2 s while visible, not once stopped', async () => {
    vi.useFakeTimers();
    let answer: unknown = { ...STOPPED, reportPath: null };
    ipc = installMockIpc({ answers: { get_manual_diagnostics_state: () => answer } });
    const reads = () => ipc!.commands().filter((command) => command === 'get_manual_diagnostics_state').length;
    const stop = watchManualState();
    await vi.advanceTimersByTimeAsync(0);
    expect([reads(), diagnosticsStore.get().manual?.active]).toEqual([1, false]);
    answer = ACTIVE;
    await vi.advanceTimersByTimeAsync(MANUAL_STATE_POLL_MS);
    expect([reads(), diagnosticsStore.get().manual]).toEqual([2, ACTIVE]);
    // Hidden: nothing read; visible again: read at once.
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    await vi.advanceTimersByTimeAsync(3 * MANUAL_STATE_POLL_MS);
    expect(reads()).toBe(2);
    answer = STOPPED;
    visibility.mockReturnValue('visible');
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(0);
    expect([reads(), diagnosticsStore.get().manual]).toEqual([3, STOPPED]);
    // No recording read where the page knows none: the stopped session's report stays offered.
    answer = { ...STOPPED, reportId: null, startedAt: null, reportPath: null };
    await vi.advanceTimersByTimeAsync(MANUAL_STATE_POLL_MS);
    expect([reads(), diagnosticsStore.get().manual]).toEqual([4, STOPPED]);
    stop();
    await vi.advanceTimersByTimeAsync(3 * MANUAL_STATE_POLL_MS);
    expect(reads()).toBe(4);
  });

  it('a state read that a stop overtook never brings the recording back', async () => {
    let answerRead: (value: unknown) => void = () => undefined;
    ipc = installMockIpc({
      answers: {
        get_manual_diagnostics_state: () => new Promise((resolve) => (answerRead = resolve)),
        append_manual_diagnostic_event: ACTIVE,
        stop_manual_diagnostics: STOPPED,
      },
    });
    diagnosticsStore.set({ manual: { ...ACTIVE } });
    const stopWatching = watchManualState();
    await stopManualDiagnostics();
    answerRead(ACTIVE);
    for (let turn = 0; turn < 5; turn += 1) await new Promise((resolve) => setTimeout(resolve, 0));
    stopWatching();
    expect(diagnosticsStore.get().manual).toEqual(STOPPED);
  });

  it.each([
    ['a recording begun elsewhere', 'start_manual_diagnostics', 'manual diagnostics already running', ACTIVE],
    ['a recording ended elsewhere', 'stop_manual_diagnostics', 'manual_diagnostics_operation_busy', STOPPED],
  ] as const)('a refused start or stop keeps the refusal and reads the state again: %s', async (_name, command, refusal, state) => {
    ipc = installMockIpc({ answers: { [command]: fail(refusal), append_manual_diagnostic_event: ACTIVE, get_manual_diagnostics_state: state } });
    if (command === 'stop_manual_diagnostics') diagnosticsStore.set({ manual: { ...ACTIVE } });
    await (command === 'start_manual_diagnostics' ? startManualDiagnostics() : stopManualDiagnostics());
    expect(diagnosticsStore.get().manualError).toBe(refusal);
    expect(diagnosticsStore.get().manual).toEqual(state);
    expect(ipc.commands().at(-1)).toBe('get_manual_diagnostics_state');
    expect(diagnosticsStore.get().manualBusy).toBe(false);
  });

  it('a refused case event shows its text as a notice and fetches the state again', async () => {
    const stale = 'Stale diagnostic run; refresh diagnostic state';
    const fresh = { ...ACTIVE, reportId: 'r2', activeTestCase: { caseId: 'case-9', targetLabel: 'other-redacted' } };
    diagnosticsStore.set({ manual: { ...ACTIVE } });
    ipc = installMockIpc({ answers: { append_manual_diagnostic_event: fail(stale), get_manual_diagnostics_state: fresh } });
    await beginTestCase('other-redacted', 'direct');
    expect(appStore.get().notice).toMatchObject({ text: stale, kind: 'error' });
    expect(ipc.commands()).toEqual(['append_manual_diagnostic_event', 'get_manual_diagnostics_state']);
    expect(diagnosticsStore.get().manual).toEqual(fresh);
    expect(diagnosticsStore.get().manualBusy).toBe(false);
  });
});

describe('telemetry', () => {
  async function recording(): Promise<MockIpc> {
    const mock = installMockIpc({ answers: { start_manual_diagnostics: ACTIVE, append_manual_diagnostic_event: ACTIVE } });
    await startManualDiagnostics();
    return mock;
  }
  const sentKeys = (mock: MockIpc) =>
    mock.calls.filter((call) => call.command === 'append_manual_diagnostic_event').map((call) => (call.args as { event: { key: string } }).event.key);

  it('records nothing without an active session', async () => {
    ipc = installMockIpc({ answers: {} });
    queueTelemetry('ui.select_node', 'node', {});
    await flushTelemetry();
    expect(queuedTelemetry()).toHaveLength(0);
    expect(ipc.calls).toHaveLength(0);
  });

  it('sends in order, at most eight per turn', async () => {
    ipc = await recording();
    for (let index = 0; index < 20; index += 1) queueTelemetry(`e${index}`, 'event', {});
    expect(queuedTelemetry()).toHaveLength(20);
    await Promise.resolve();
    expect(queuedTelemetry()).toHaveLength(12);
    await flushTelemetry();
    expect(sentKeys(ipc)).toEqual(Array.from({ length: 20 }, (_v, index) => `e${index}`));
  });

  it('a full queue drops its oldest ordinary event for the new one', () => {
    diagnosticsStore.set({ manual: { ...ACTIVE } });
    ipc = installMockIpc({ answers: { append_manual_diagnostic_event: ACTIVE } });
    // Filled synchronously: the first turn runs only after this test's code.
    queueTelemetry('critical-0', 'c', {}, true);
    queueTelemetry('ordinary-0', 'o', {});
    queueTelemetry('ordinary-1', 'o', {});
    for (let index = 3; index < TELEMETRY_LIMIT; index += 1) queueTelemetry(`critical-${index}`, 'c', {}, true);
    queueTelemetry('ordinary-new', 'o', {});
    const keys = queuedTelemetry().map((event) => event.key);
    expect(keys).toHaveLength(TELEMETRY_LIMIT);
    expect(keys.slice(0, 2)).toEqual(['critical-0', 'ordinary-1']);
    expect(keys.at(-1)).toBe('ordinary-new');
    expect(sentKeys(ipc)).toEqual([]);
  });

  it('a busy answer never replaces the state: the state read next does', async () => {
    // A recording with a test case open; the recorder is held elsewhere while
    // the page's event goes in, so the answer knows only that one records.
    const open = { ...ACTIVE, eventCount: 1155, activeTestCase: { caseId: 'case-3' }, reportPath: 'C:\\r\\r1-in-progress.txt' };
    const busy = { active: true, reportId: null, startedAt: null, eventCount: 0, reportPath: null, activeTestCase: null };
    const read = { ...open, eventCount: 1157 };
    diagnosticsStore.set({ manual: { ...open } });
    ipc = installMockIpc({ answers: { append_manual_diagnostic_event: busy, get_manual_diagnostics_state: read } });
    const seen: unknown[] = [];
    const stop = diagnosticsStore.subscribe((state, previous) => {
      if (state.manual !== previous.manual) seen.push(state.manual);
    });
    queueTelemetry('ui.route', 'route', {});
    queueTelemetry('ui.click', 'click', {});
    await flushTelemetry();
    stop();
    expect(seen.length).toBeGreaterThan(0);
    expect(seen.every((manual) => JSON.stringify(manual) === JSON.stringify(read))).toBe(true);
    expect(diagnosticsStore.get().manual).toEqual(read);
    expect(ipc.commands().filter((command) => command === 'get_manual_diagnostics_state').length).toBeGreaterThan(0);
    expect(queuedTelemetry()).toHaveLength(0);
  });

  it('an answer saying nothing records is checked before the queue is dropped', async () => {
    const busyIdle = { active: false, reportId: null, startedAt: null, eventCount: 0, reportPath: null, activeTestCase: null };
    diagnosticsStore.set({ manual: { ...ACTIVE } });
    let reads = 0;
    ipc = installMockIpc({
      answers: {
        append_manual_diagnostic_event: busyIdle,
        get_manual_diagnostics_state: () => {
          reads += 1;
          return reads === 1 ? ACTIVE : STOPPED;
        },
      },
    });
    queueTelemetry('ui.first', 'first', {});
    await flushTelemetry();
    expect(diagnosticsStore.get().manual).toEqual(ACTIVE);
    queueTelemetry('ui.second', 'second', {});
    await flushTelemetry();
    expect(diagnosticsStore.get().manual).toEqual(STOPPED);
    expect(sentKeys(ipc)).toEqual(['ui.first', 'ui.second']);
  });

  it('with only critical events queued a new critical one is sent directly and a new ordinary one dropped', () => {
    diagnosticsStore.set({ manual: { ...ACTIVE } });
    ipc = installMockIpc({ answers: { append_manual_diagnostic_event: ACTIVE } });
    for (let index = 0; index < TELEMETRY_LIMIT; index += 1) queueTelemetry(`critical-${index}`, 'c', {}, true);
    queueTelemetry('ordinary-late', 'o', {});
    queueTelemetry('critical-late', 'c', {}, true);
    const keys = queuedTelemetry().map((event) => event.key);
    expect(keys).toHaveLength(TELEMETRY_LIMIT);
    expect(keys).not.toContain('ordinary-late');
    expect(keys).not.toContain('critical-late');
    expect(sentKeys(ipc)).toContain('critical-late');
  });
});
