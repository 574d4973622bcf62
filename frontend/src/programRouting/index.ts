// The program-routing editor: its store, save queue, dialog, switching and
// the hooks the rest of the page uses.
export * from './state';
export * from './rules';
export * from './load';
export * from './saveQueue';
export { CONFLICT, offerSnapshot } from './saveJobs';
export * from './editor';
export * from './switching';
export * from './status';
export * from './hooks';
import { resetEditorStateForTests } from './state';
import { resetLoadForTests } from './load';
import { resetSaveQueueForTests } from './saveQueue';
import { resetEditorFlowsForTests } from './editor';
import { resetSwitchingForTests } from './switching';
import { resetConnectionsForTests } from './status';
import { resetExitGuardForTests } from './hooks';

export function resetEditorForTests(): void {
  resetSaveQueueForTests();
  resetLoadForTests();
  resetEditorFlowsForTests();
  resetSwitchingForTests();
  resetConnectionsForTests();
  resetExitGuardForTests();
  resetEditorStateForTests();
}
