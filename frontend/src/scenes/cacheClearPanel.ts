// What the cache-clear panel shows for a state: title, extra lines, the
// spinner, and whether retry and close are offered.
import type { CacheClearState } from '../flows/cacheClear';

export interface CacheClearPanelView {
  visible: boolean;
  titleKey: string;
  /** Text keys shown under the title, in order. */
  lines: string[];
  /** The native error code, shown as it is. */
  errorCode: string | null;
  /** The native failure's detail, shown as it is. */
  detail: string | null;
  /** The failure's own text (a request or choice that failed). */
  errorMessage: string;
  spinner: boolean;
  failure: boolean;
  retry: boolean;
}

const PHASE_KEYS: Readonly<Record<string, string>> = {
  waitingExistingHost: 'cacheClear.recovering',
};

// Native error codes with a line of their own.
const ERROR_LINE_KEYS: Readonly<Record<string, string>> = {
  mutation_busy: 'cacheClear.mutationBusy',
  operation_failed: 'cacheClear.operationFailed',
  worker_start_failed: 'cacheClear.workerStartFailed',
};

export function cacheClearPanel(state: CacheClearState): CacheClearPanelView {
  // A closed panel's operation says nothing more, even under a later request's lines.
  const status = state.dismissed ? null : state.status;
  const visible = state.choosing || state.choiceFailed || state.requesting || state.requestError || status !== null;
  let titleKey: string;
  if (state.choosing) titleKey = 'cacheClear.choosing';
  else if (state.choiceFailed) titleKey = 'cacheClear.choiceFailed';
  else if (state.requestError) titleKey = 'cacheClear.requestFailed';
  else if (status === null) titleKey = 'cacheClear.preparing';
  else if (status.errorCode === 'restart_incomplete') titleKey = 'cacheClear.restartIncomplete';
  else titleKey = PHASE_KEYS[status.phase] ?? `cacheClear.${status.phase}`;

  const lines: string[] = [];
  const failed = status?.phase === 'failed';
  if (status !== null && !state.choosing) {
    const errorLine = status.errorCode === null ? undefined : ERROR_LINE_KEYS[status.errorCode];
    if (errorLine !== undefined) lines.push(errorLine);
    if (status.authResetStarted && failed) lines.push('cacheClear.authPartial');
    if (status.cacheDeferred && status.phase === 'completed') lines.push('cacheClear.deferred');
    if (status.programRoutingCleared) lines.push('cacheClear.programRoutingCleared');
    else if (status.programRoutingResetStarted && (failed || status.phase === 'settling')) lines.push('cacheClear.programRoutingPartial');
    if (!status.clearProgramRouting) lines.push('cacheClear.programRoutingKept');
  }
  const failure = state.choiceFailed || state.requestError || failed || status?.phase === 'settling';
  return {
    visible,
    titleKey,
    lines,
    errorCode: state.choosing ? null : (status?.errorCode ?? null),
    detail: state.choosing || status?.errorCode == null ? null : status.detail,
    errorMessage: state.requestError || state.choiceFailed ? state.errorMessage : '',
    spinner: state.requesting || status?.workerActive === true || status?.phase === 'restartRequested',
    failure: failure && !state.choosing,
    retry: failure && !state.choosing && !state.requesting && status?.canRetry !== false,
  };
}
