// The save queue. Every edit of the draft counts `localRevision` up and
// becomes a save job with its own operation id; one job runs at a time, at
// most one unpinned job waits (a later edit replaces it), and a job pinned by
// a flush is never replaced. A save carries the saved revision it builds on;
// its answer counts only when the receipt names this job's operation, this
// page's editor session and this job's local revision. Saves are idempotent
// by operation id, so a lost or late answer is looked up, never guessed.
import type { ProgramRoutingSaveResult, ProgramRoutingSettings, ProgramRoutingSnapshot } from '../bridge/contract';
import { invoke } from '../bridge/ipc';
import { showNotice } from '../flows/notices';
import { errorMessageOf, t } from '../i18n';
import { isSnapshot, sameSettings } from './rules';
import { editorSessionId, editorStore, newUuid, updateSave, type SaveJobView } from './state';
import { refreshProgramRouting } from './load';
import { CONFLICT, jobs, type SaveJob, type Waiter } from './saveJobs';

export const CONFIRMING_MS = 2_500;
export const LOOKUP_MS = 2_500;

export const SAVE_RESULT_UNKNOWN = 'program_rules_save_result_unknown';
export const CANCELLED = 'program_rules_cancelled';

// Failures that another try of the same settings cannot mend: the next edit drops the job.
const DROPPED_PREFIXES = [
  'program_rules_invalid_',
  'program_rules_duplicate_',
  'program_rules_requires_tun',
  'program_rules_stale_editor_revision',
  'program_rules_file_too_large',
  'diagnostics_',
  'local_startup_',
  'cache_clear_',
];

let confirmTimer: ReturnType<typeof setTimeout> | null = null;
let retryRunning: Promise<void> | null = null;

function publishJobs(): void {
  const views: SaveJobView[] = jobs.map((job) => ({
    operationId: job.operationId,
    localRevision: job.localRevision,
    pinned: job.pinned,
    attempts: job.attempts,
    status: job.status,
    error: job.error,
  }));
  editorStore.set({ jobs: views });
}

const activeJob = () => jobs.find((job) => job.status === 'active') ?? null;
const failedJob = () => jobs.find((job) => job.status === 'failed') ?? null;

function clearConfirmTimer(): void {
  if (confirmTimer !== null) clearTimeout(confirmTimer);
  confirmTimer = null;
}

function removeJob(job: SaveJob): void {
  const at = jobs.indexOf(job);
  if (at >= 0) jobs.splice(at, 1);
}

function rejectWaiters(job: SaveJob, error: Error): void {
  const waiters = job.waiters.splice(0);
  for (const waiter of waiters) waiter.reject(error);
}

/** True when the draft differs from the held snapshot's settings, or a save is still open. */
export function hasUnsavedEdits(): boolean {
  const { save } = editorStore.get();
  if (jobs.length > 0) return true;
  if (!save.draft || !save.snapshot) return false;
  return !sameSettings(save.draft, save.snapshot.settings);
}

export function saveBusy(): boolean {
  return jobs.length > 0;
}

/**
 * Applies one change to a copy of the draft and queues its save. Returns
 * false when the change changed nothing (or there is no draft yet).
 */
export function editDraft(change: (draft: ProgramRoutingSettings) => ProgramRoutingSettings): boolean {
  const { save } = editorStore.get();
  if (!save.draft) return false;
  const copy = structuredClone(save.draft);
  const next = change(copy);
  if (sameSettings(next, save.draft)) return false;
  const localRevision = save.localRevision + 1;
  updateSave({ draft: next, localRevision });
  if (editorStore.get().save.phase === 'conflict') return true;
  const failed = failedJob();
  if (failed?.error && DROPPED_PREFIXES.some((prefix) => failed.error?.startsWith(prefix))) {
    removeJob(failed);
    rejectWaiters(failed, new Error(failed.error));
    if (editorStore.get().save.phase === 'error') updateSave({ phase: 'saving', error: null });
  }
  queueJob(next, localRevision, false);
  if (failedJob()) void retrySave().catch(() => undefined);
  else pump();
  return true;
}

function queueJob(settings: ProgramRoutingSettings, localRevision: number, pinned: boolean): SaveJob {
  const job: SaveJob = {
    settings,
    localRevision,
    operationId: newUuid(),
    pinned,
    attempts: 0,
    expectedSavedRevision: null,
    waiters: [],
    status: 'queued',
    error: null,
    token: 0,
  };
  const last = jobs[jobs.length - 1];
  if (last && last.status === 'queued' && !last.pinned) {
    job.waiters = last.waiters;
    jobs[jobs.length - 1] = job;
  } else {
    jobs.push(job);
  }
  publishJobs();
  return job;
}

function pump(): void {
  if (activeJob() || failedJob()) return;
  const { save } = editorStore.get();
  if (!save.snapshot) return;
  const job = jobs.find((candidate) => candidate.status === 'queued');
  if (!job) return;
  job.expectedSavedRevision = save.snapshot.revision;
  startJob(job);
}

function startJob(job: SaveJob): void {
  job.attempts += 1;
  job.status = 'active';
  job.error = null;
  const token = ++job.token;
  publishJobs();
  updateSave({ phase: 'saving', error: null });
  clearConfirmTimer();
  confirmTimer = setTimeout(() => {
    confirmTimer = null;
    if (activeJob() === job && job.token === token) updateSave({ phase: 'confirming' });
  }, CONFIRMING_MS);
  const request = {
    operationId: job.operationId,
    editorSessionId: editorSessionId(),
    localRevision: job.localRevision,
    expectedSavedRevision: job.expectedSavedRevision ?? 0,
    settings: job.settings,
    freezeForApply: false as const,
  };
  invoke('save_program_routing', { request }).then(
    (result) => {
      if (job.status !== 'active' || job.token !== token) return;
      void takeAnswer(job, result, true);
    },
    (error: unknown) => {
      if (job.status !== 'active' || job.token !== token) return;
      failJob(job, errorMessageOf(error) || SAVE_RESULT_UNKNOWN);
    },
  );
}

function receiptMatches(job: SaveJob, result: ProgramRoutingSaveResult | null | undefined): boolean {
  const receipt = result?.receipt;
  return (
    receipt !== null &&
    typeof receipt === 'object' &&
    receipt.operationId === job.operationId &&
    receipt.editorSessionId === editorSessionId() &&
    receipt.localRevision === job.localRevision &&
    typeof receipt.savedRevision === 'number' &&
    isSnapshot(result?.snapshot)
  );
}

/** Looks a job's save up by its operation id, within 2,500 ms. */
async function lookUp(job: SaveJob): Promise<ProgramRoutingSaveResult | null> {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(SAVE_RESULT_UNKNOWN)), LOOKUP_MS);
  });
  try {
    return await Promise.race([invoke('query_program_routing_save', { operationId: job.operationId }), limit]);
  } finally {
    if (timer !== null) clearTimeout(timer);
  }
}

/**
 * Takes a save answer. One whose receipt does not match is not taken: the
 * operation is looked up once (`lookupOnMismatch`) and taken from there.
 */
async function takeAnswer(job: SaveJob, result: ProgramRoutingSaveResult | null, lookupOnMismatch: boolean): Promise<void> {
  if (!receiptMatches(job, result)) {
    if (!lookupOnMismatch) {
      failJob(job, SAVE_RESULT_UNKNOWN);
      return;
    }
    const token = job.token;
    let found: ProgramRoutingSaveResult | null = null;
    try {
      found = await lookUp(job);
    } catch {
      found = null;
    }
    if (job.status !== 'active' || job.token !== token) return;
    if (!receiptMatches(job, found)) {
      failJob(job, SAVE_RESULT_UNKNOWN);
      return;
    }
    result = found;
  }
  const answer = result as ProgramRoutingSaveResult;
  if (answer.snapshot.revision !== answer.receipt.savedRevision) {
    failJob(job, CONFLICT, answer.snapshot);
    return;
  }
  clearConfirmTimer();
  removeJob(job);
  const { save } = editorStore.get();
  const latest = job.localRevision === save.localRevision;
  const queued = jobs.length > 0;
  updateSave({
    snapshot: answer.snapshot,
    draft: latest ? answer.snapshot.settings : save.draft,
    acknowledgedRevision: Math.max(save.acknowledgedRevision, job.localRevision),
    phase: queued ? 'saving' : 'saved',
    error: null,
    externalSnapshot: null,
    feedbackSequence: latest && !queued ? save.feedbackSequence + 1 : save.feedbackSequence,
  });
  publishJobs();
  for (const waiter of job.waiters.splice(0)) waiter.resolve(answer.snapshot);
  if (latest && !queued) {
    showNotice(t('program.saved'), 'success');
    void refreshProgramRouting();
  }
  pump();
}

function failJob(job: SaveJob, error: string, external?: ProgramRoutingSnapshot): void {
  clearConfirmTimer();
  job.status = 'failed';
  job.error = error;
  publishJobs();
  const before = editorStore.get().save;
  const phase = error.startsWith(CONFLICT) ? 'conflict' : 'error';
  updateSave({ phase, error, ...(external ? { externalSnapshot: external } : {}) });
  if (before.phase !== phase || before.error !== error) {
    showNotice(t(phase === 'conflict' ? 'program.conflict' : 'program.saveFailure'));
  }
  rejectWaiters(job, new Error(error));
}

/**
 * Retry of the active or failed save, one at a time: looked up by its
 * operation id first; a stored save is taken, otherwise the job starts
 * again under the same operation id. Fails in a conflict.
 */
export function retrySave(): Promise<void> {
  if (retryRunning) return retryRunning;
  const run = (async () => {
    if (editorStore.get().save.phase === 'conflict') throw new Error(CONFLICT);
    const job = activeJob() ?? failedJob();
    if (!job) {
      pump();
      return;
    }
    const token = job.token;
    let found: ProgramRoutingSaveResult | null;
    try {
      found = await lookUp(job);
    } catch (error) {
      if (job.status === 'failed') failJob(job, errorMessageOf(error) || SAVE_RESULT_UNKNOWN);
      throw error;
    }
    if (!jobs.includes(job) || job.token !== token) return;
    if (receiptMatches(job, found)) {
      job.status = 'active';
      await takeAnswer(job, found, false);
      return;
    }
    const { save } = editorStore.get();
    job.expectedSavedRevision = save.snapshot?.revision ?? job.expectedSavedRevision;
    startJob(job);
  })();
  retryRunning = run.finally(() => {
    retryRunning = null;
  });
  return retryRunning;
}

/**
 * Saves the current draft: resolves with the saved snapshot once every edit
 * made so far is saved; the job it waits on is pinned, so later edits never
 * replace it. Rejects with the job's failure.
 */
export function flushSaves(): Promise<ProgramRoutingSnapshot | null> {
  const { save } = editorStore.get();
  if (!save.snapshot || !save.draft) return Promise.resolve(save.snapshot);
  if (save.phase === 'conflict') return Promise.reject(new Error(CONFLICT));
  const target = save.localRevision;
  const existing = jobs.find((job) => job.localRevision === target);
  if (!existing && !hasUnsavedEdits()) return Promise.resolve(save.snapshot);
  return new Promise<ProgramRoutingSnapshot>((resolve, reject) => {
    const waiter: Waiter = { resolve, reject };
    if (existing) {
      existing.pinned = true;
      existing.waiters.push(waiter);
      publishJobs();
      if (existing.status === 'failed') void retrySave().catch(() => undefined);
      return;
    }
    const job = queueJob(save.draft as ProgramRoutingSettings, target, true);
    job.waiters.push(waiter);
    if (failedJob()) void retrySave().catch(() => undefined);
    else pump();
  });
}

/** Ends every queued job (a reload): their waiters fail with "program_rules_cancelled". */
export function cancelQueuedJobs(): void {
  for (const job of [...jobs]) {
    if (job.status === 'active') continue;
    removeJob(job);
    rejectWaiters(job, new Error(CANCELLED));
  }
  publishJobs();
}

export function resetSaveQueueForTests(): void {
  jobs.length = 0;
  clearConfirmTimer();
  retryRunning = null;
}
