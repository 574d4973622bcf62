// The save queue's open jobs, apart from the queue itself so that loading can
// offer the native state's saved snapshot without importing the queue, which
// refreshes the state through loading once the latest edit is saved.
import type { ProgramRoutingSettings, ProgramRoutingSnapshot } from '../bridge/contract';
import { isSnapshot, sameSettings } from './rules';
import { editorStore, updateSave } from './state';

export const CONFLICT = 'program_rules_conflict';

export interface Waiter {
  resolve(snapshot: ProgramRoutingSnapshot): void;
  reject(error: Error): void;
}

export interface SaveJob {
  settings: ProgramRoutingSettings;
  localRevision: number;
  operationId: string;
  pinned: boolean;
  attempts: number;
  expectedSavedRevision: number | null;
  waiters: Waiter[];
  status: 'queued' | 'active' | 'failed';
  error: string | null;
  /** Counts the job's starts; an answer of an earlier start is not taken. */
  token: number;
}

/** The open jobs, in the order they were queued. */
export const jobs: SaveJob[] = [];

/** Offers a saved snapshot (from a state or a save answer) to the save state. */
export function offerSnapshot(offered: ProgramRoutingSnapshot): void {
  if (!isSnapshot(offered)) return;
  const { save } = editorStore.get();
  if (save.snapshot && offered.revision < save.snapshot.revision) return;
  if (jobs.length > 0) return;
  const unsaved = save.draft !== null && save.snapshot !== null && !sameSettings(save.draft, save.snapshot.settings);
  if (unsaved) {
    if (save.snapshot && offered.revision !== save.snapshot.revision) {
      updateSave({ phase: 'conflict', error: CONFLICT, externalSnapshot: offered });
    }
    return;
  }
  if (save.snapshot && offered.revision === save.snapshot.revision && !sameSettings(offered.settings, save.snapshot.settings)) {
    updateSave({ phase: 'conflict', error: CONFLICT, externalSnapshot: offered });
    return;
  }
  updateSave({ snapshot: offered, draft: offered.settings, phase: 'saved', error: null, externalSnapshot: null });
}
