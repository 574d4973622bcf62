// Diagnostics: the full run with its 13 steps and report, the proxy-only self
// test, and manual sessions with test cases. Locked until unlocked; a locked visit goes to the
// About screen, where the version line unlocks it.
import { Fragment } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { useLocation } from 'preact-iso';
import {
  CASE_TARGETS,
  EXPECTED_OUTBOUNDS,
  OTHER_TARGET,
  caseBeganAt,
  causeKey,
  connectionSignature,
  finishedSummaryOf,
  folderOf,
  unwrittenReportOf,
  expectedOutboundKey,
  PROGRESS_STEPS,
  beginTestCase,
  diagnosticsStore,
  endTestCase,
  MANUAL_FAILED_KEY,
  manualRefusalKey,
  openDiagnosticReport,
  openManualReport,
  runFullDiagnostics,
  runProxyOnlySelfTest,
  startManualDiagnostics,
  stepState,
  stopManualDiagnostics,
  watchManualState,
  type CaseTarget,
  type ExpectedOutbound,
} from '../flows/diagnostics';
import { showNotice } from '../flows/notices';
import { ENGLISH_PACK, startStopText } from '../i18n';
import { useTexts } from '../i18n/useTexts';
import type { ScreenProps } from '../router/paths';
import { useStore } from '../scenes/useStore';
import { appStore } from '../store/appState';
import { languageOf } from '../i18n';
import { PathText } from './PathText';
import './screen.css';
import './settings.css';
import './diagnostics.css';

const STEP_TEXT = {
  pending: 'diagnostics.progressPending',
  running: 'diagnostics.running',
  done: 'diagnostics.progressDone',
  warn: 'diagnostics.progressWarn',
  failed: 'diagnostics.progressFailed',
  skipped: 'diagnostics.progressSkipped',
};

/** A sentence with the folder drawn where its text says "{folder}", left to right inside text of either direction. */
function WithFolder({ text, folder }: { text: string; folder: string }) {
  const parts = text.split('{folder}');
  return (
    <>
      {parts.map((part, index) => (
        <Fragment key={index}>
          {index > 0 && <PathText path={folder} />}
          {part}
        </Fragment>
      ))}
    </>
  );
}

/** The system's own text, often English, kept under the sentence that says it in the person's words. */
function SystemText({ text, summary }: { text: string; summary: string }) {
  return (
    <details class="system-text" data-field="system-text">
      <summary>{summary}</summary>
      <p dir="auto">{text}</p>
    </details>
  );
}

/** When the open case began, as the clock of the page's language reads it; null when unknown. */
function caseTime(value: unknown, locale: string): string | null {
  if (typeof value !== 'string') return null;
  const at = Date.parse(value);
  return Number.isFinite(at) ? new Date(at).toLocaleTimeString(locale) : null;
}

const report = (action: () => Promise<unknown>) => {
  action().catch((error: unknown) => showNotice(error instanceof Error ? error.message : String(error), 'error'));
};

export default function DiagnosticsPage(props: ScreenProps) {
  const t = useTexts();
  const location = useLocation();
  const unlocked = useStore(appStore, (state) => state.diagnosticsUnlocked);
  const connection = useStore(appStore, connectionSignature);
  const locale = useStore(appStore, (state) => languageOf(state.language).locale);
  const language = useStore(appStore, (state) => state.language);
  const state = useStore(diagnosticsStore, (value) => value);
  const [target, setTarget] = useState<CaseTarget>(CASE_TARGETS[0] ?? 'other-redacted');
  const [expected, setExpected] = useState<ExpectedOutbound>('unspecified');
  const manualSection = useRef<HTMLElement>(null);
  const manualActive = state.manual?.active === true;
  const caseOpen = state.manual?.activeTestCase != null;
  const cardShape = useRef(`${manualActive}/${caseOpen}`);

  // A page started afresh on this screen knows whether it is unlocked once
  // its start read the state (a run under way or ended unlocks it).
  const initialized = useStore(appStore, (state) => state.initialized);
  useEffect(() => {
    if (unlocked || !initialized) return;
    showNotice(t('diagnostics.unlock.required'), 'info');
    location.route('/about-us', true);
  }, [unlocked, initialized]);
  // The card follows the recording wherever it was begun or ended.
  useEffect(() => (unlocked ? watchManualState() : undefined), [unlocked]);
  // A recording started, or a case begun or ended, changes the card at the
  // page's end: bring the whole card, its report file last, into view above
  // the notice toast.
  useEffect(() => {
    const shape = `${manualActive}/${caseOpen}`;
    if (manualActive && shape !== cardShape.current) manualSection.current?.scrollIntoView?.({ block: 'nearest' });
    cardShape.current = shape;
  }, [manualActive, caseOpen]);
  if (!unlocked) return null;

  const stepLabel = (step: string) => {
    const key = `diagnostics.progressStep.${step}`;
    return key in ENGLISH_PACK ? t(key) : step;
  };
  const testCase = state.manual?.activeTestCase ?? null;
  const anyRun = state.running || state.manualBusy || manualActive || state.selfTestRunning;
  const statusText = (status: string) => {
    const key = `diagnostics.status.${status}`;
    return key in ENGLISH_PACK ? t(key) : status;
  };
  const selfTest = state.selfTestRunning ? null : state.selfTest;
  // A result of another connection than the one now is kept, marked old.
  const selfTestOld = selfTest !== null && selfTest.tested !== connection;
  const targetText = (label: unknown) => (label === OTHER_TARGET ? t('diagnostics.caseTargetOther') : typeof label === 'string' ? label : '');
  const expectedText = (value: unknown) => {
    const key = expectedOutboundKey(value);
    return key === null ? '' : t(key);
  };
  const openCaseTime = caseTime(caseBeganAt(testCase?.caseId), locale);
  const unwritten = unwrittenReportOf(state.runError);
  const finished = finishedSummaryOf(state);
  // A skipped step says why in its own event's words, when it gave any.
  const stepText = (step: string, status: keyof typeof STEP_TEXT) => {
    const words = status === 'skipped' ? state.skipped[step] : undefined;
    return words !== undefined && words !== '' ? words : t(STEP_TEXT[status]);
  };

  return (
    <main class="screen settings" data-screen="diagnostics">
      <h1 class="screen-title">{t(props.titleKey)}</h1>
      <section class="settings-section" data-section="full-run">
        <h2>{t('diagnostics.title')}</h2>
        <p class="settings-hint">{t('diagnostics.description')}</p>
        <p class="settings-hint">{t('diagnostics.warning')}</p>
        <div class="settings-choices">
          <button type="button" disabled={anyRun} onClick={() => report(runFullDiagnostics)}>
            {state.running ? t('diagnostics.running') : t('diagnostics.run')}
          </button>
          {state.reportPath !== null && !state.running && (
            <button type="button" onClick={() => report(openDiagnosticReport)}>
              {t('diagnostics.openReport')}
            </button>
          )}
          {state.summary !== null && !state.running && (
            <span class={`run-summary summary-${state.summary}`} data-field="summary" data-summary={state.summary}>
              {t('diagnostics.summary')}: {statusText(state.summary)}
            </span>
          )}
        </div>
        {/* The shorter report that stands in for the full one: why the full one is missing, beside its button. */}
        {!state.running && state.reportPath !== null && state.reduced !== null && (
          <div class="settings-warning" data-field="reduced" data-cause={state.reduced.cause}>
            <p>
              <WithFolder text={t(`diagnostics.reportReduced.${causeKey(state.reduced.cause)}`)} folder={folderOf(state.reportPath)} />
            </p>
            <SystemText text={state.reduced.error} summary={t('diagnostics.systemText')} />
          </div>
        )}
        {(state.running || state.current >= 0) && (
          <ol class="steps" aria-label={t('diagnostics.summary')}>
            {PROGRESS_STEPS.map((step, index) => {
              const status = stepState(state, index);
              return (
                <li key={step} class={`step-${status}`} data-step={step} data-state={status}>
                  <span>{stepLabel(step)}</span>
                  <span>{stepText(step, status)}</span>
                </li>
              );
            })}
          </ol>
        )}
        {state.message !== null && state.running && state.message !== state.stoppedBy && <p class="settings-status">{state.message}</p>}
        {/* What stopped the run's connection: another program on the client's port named as Home names it, or the kernel's own words; also once the run ended. */}
        {state.stoppedBy !== null && (
          <p class="settings-error" data-field="stopped-by">
            {startStopText(state.stoppedBy, language)}
          </p>
        )}
        {/* What the run measured stays once later steps or its end took the message line. */}
        {state.throughputAverage !== null && !(state.running && state.message === state.throughputAverage) && (
          <p class="settings-status" data-field="throughput-average">
            {state.throughputAverage}
          </p>
        )}
        {/* The last line says what the checks found; a shorter report's sentence alone says it is shorter. */}
        {!state.running && state.reportPath !== null && state.runError === null && (
          <p class="settings-status" data-field="finished">
            {finished === null ? t('diagnostics.completed') : t(`diagnostics.finished.${finished}`)}
          </p>
        )}
        {state.runError !== null && unwritten === null && (
          // The native side's own text, often English: laid out in its own direction.
          <p class="settings-error" dir="auto">
            {state.runError}
          </p>
        )}
        {unwritten !== null && (
          <div class="settings-error" data-field="unwritten" data-cause={unwritten.cause}>
            <p>
              <WithFolder
                text={t(`diagnostics.reportNotWritten.${causeKey(unwritten.cause)}`)}
                folder={unwritten.folder === '' ? 'Pyrrox-Diagnostics' : unwritten.folder}
              />
            </p>
            <SystemText text={unwritten.error} summary={t('diagnostics.systemText')} />
          </div>
        )}
      </section>
      <section class="settings-section" data-section="self-test">
        <h2>{t('diagnostics.selfTestTitle')}</h2>
        <p class="settings-hint">{t('diagnostics.selfTestDescription')}</p>
        <div class="settings-choices">
          <button type="button" data-action="self-test" disabled={anyRun} onClick={() => report(runProxyOnlySelfTest)}>
            {state.selfTestRunning ? t('diagnostics.running') : t('diagnostics.selfTestRun')}
          </button>
        </div>
        {selfTest !== null && (
          <div data-self-test-status={selfTest.status} data-old={selfTestOld ? 'true' : undefined} class={selfTestOld ? 'self-test-old' : undefined}>
            {selfTestOld && (
              <p class="settings-hint" data-field="old">
                {t('diagnostics.selfTestStale')}
              </p>
            )}
            <p class="settings-status" data-field="status">
              {t('diagnostics.selfTestStatus')}: {statusText(selfTest.status)}
            </p>
            {selfTest.reasons.map((key) => (
              <p class="settings-hint" data-field="reason" data-reason={key} key={key}>
                {t('diagnostics.selfTestReason')}: {t(key)}
              </p>
            ))}
            {selfTest.resultPath !== null && (
              <p class="settings-hint" data-field="result-path">
                {t('diagnostics.selfTestResultPath')}: <PathText path={selfTest.resultPath} />
              </p>
            )}
          </div>
        )}
        {state.selfTestError !== null && <p class="settings-error">{state.selfTestError}</p>}
      </section>
      <section class="settings-section" data-section="manual" ref={manualSection}>
        <h2>{t('diagnostics.manualTitle')}</h2>
        <p class="settings-hint">{t('diagnostics.manualDescription')}</p>
        <div class="settings-choices">
          {manualActive ? (
            <button type="button" disabled={state.manualBusy} onClick={() => report(stopManualDiagnostics)}>
              {t('diagnostics.manualStop')}
            </button>
          ) : (
            <button type="button" disabled={state.manualBusy || state.running || state.selfTestRunning} onClick={() => report(startManualDiagnostics)}>
              {t('diagnostics.manualStart')}
            </button>
          )}
        </div>
        {manualActive && (
          <>
            <p class="settings-status">
              {t('diagnostics.manualActive')} · {t('diagnostics.manualEvents', { count: state.manual?.eventCount ?? 0 })}
            </p>
            <p class="settings-hint">{t('diagnostics.caseHint')}</p>
            {testCase !== null && (
              <p class="settings-status" data-field="open-case">
                {openCaseTime === null
                  ? t('diagnostics.caseOpen', { name: targetText(testCase.targetLabel) })
                  : t('diagnostics.caseOpenSince', { name: targetText(testCase.targetLabel), time: openCaseTime })}{' '}
                · {t('diagnostics.caseExpected')}: {expectedText(testCase.expectedOutbound)}
              </p>
            )}
            <div class="settings-row">
              <label>
                {t('diagnostics.caseTarget')}{' '}
                <select data-field="case-target" value={target} disabled={testCase !== null} onChange={(event) => setTarget(event.currentTarget.value as CaseTarget)}>
                  {CASE_TARGETS.map((name) => (
                    <option key={name} value={name}>
                      {targetText(name)}
                    </option>
                  ))}
                </select>
              </label>
              <label>
                {t('diagnostics.caseExpected')}{' '}
                <select data-field="case-expected" value={expected} disabled={testCase !== null} onChange={(event) => setExpected(event.currentTarget.value as ExpectedOutbound)}>
                  {EXPECTED_OUTBOUNDS.map((name) => (
                    <option key={name} value={name}>
                      {expectedText(name)}
                    </option>
                  ))}
                </select>
              </label>
              {testCase === null ? (
                <button type="button" data-action="case-begin" disabled={state.manualBusy} onClick={() => report(() => beginTestCase(target, expected))}>
                  {t('diagnostics.caseBegin')}
                </button>
              ) : (
                <button type="button" data-action="case-end" disabled={state.manualBusy} onClick={() => report(endTestCase)}>
                  {t('diagnostics.caseEnd')}
                </button>
              )}
            </div>
          </>
        )}
        {state.manual?.reportPath && (
          <p class="settings-status" data-field="report-path">
            {t('diagnostics.manualDraftPath')}: <PathText path={state.manual.reportPath} />
          </p>
        )}
        {!manualActive && state.manual?.reportPath && (
          <div class="settings-choices">
            <button type="button" data-action="open-manual-report" onClick={() => report(openManualReport)}>
              {t('diagnostics.openReport')}
            </button>
          </div>
        )}
        {state.manualError !== null && (
          // In the person's words; the system's own text only beneath a sentence that has no words of its own for it.
          <div class="settings-error" data-field="manual-error">
            <p>{t(manualRefusalKey(state.manualError) ?? MANUAL_FAILED_KEY)}</p>
            {manualRefusalKey(state.manualError) === null && state.manualError !== '' && (
              <SystemText text={state.manualError} summary={t('diagnostics.systemText')} />
            )}
          </div>
        )}
      </section>
    </main>
  );
}
