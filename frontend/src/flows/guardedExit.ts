// The ways the page ends or hides itself on its own initiative: a relaunch
// (the language change) and the header's close button. Each lets the
// program-routing editor's exit guard save unsaved rule edits first (or ask,
// through its exit dialog), and does nothing when the guard keeps the page.
import { invoke } from '../bridge/ipc';
import { programRoutingHooks } from './programRoutingHooks';

/** The exit guard; true when the page may go. */
export function exitAllowed(): Promise<boolean> {
  return programRoutingHooks().requestExit();
}

/** Relaunches the application once the exit guard allows it; false when it kept the page. */
export async function relaunchApp(): Promise<boolean> {
  if (!(await exitAllowed())) return false;
  await invoke('relaunch_app');
  return true;
}

/** The header's close button: hides the main window once the exit guard allows it. */
export async function closeMainWindow(): Promise<boolean> {
  if (!(await exitAllowed())) return false;
  await invoke('close_window');
  return true;
}
