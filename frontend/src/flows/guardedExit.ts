// The ways the page ends or hides itself on its own initiative: a relaunch
// (the language change) and the header's close button. Each lets the
// program-routing editor's exit guard save unsaved rule edits first (or ask,
// through its exit dialog), and does nothing when the guard keeps the page.
// The first close says that the client keeps running in the tray.
import { invoke } from '../bridge/ipc';
import { createStore } from '../store/observable';
import { programRoutingHooks } from './programRoutingHooks';

/** Set once the person was told that closing the window keeps the client in the tray. */
export const TRAY_NOTICE_KEY = 'pyrrox.tray-notice-shown';

/** The tray notice's dialog: open while the first close waits for its answer. */
export const trayNoticeStore = createStore<{ open: boolean }>({ open: false });
let trayAnswer: ((close: boolean) => void) | null = null;

function trayNoticeShown(): boolean {
  try {
    return window.localStorage.getItem(TRAY_NOTICE_KEY) !== null;
  } catch {
    return false;
  }
}

/** The dialog's answer: close to the tray (told for good), or keep the window. */
export function answerTrayNotice(close: boolean): void {
  const answer = trayAnswer;
  trayAnswer = null;
  trayNoticeStore.set({ open: false });
  if (close) {
    try {
      window.localStorage.setItem(TRAY_NOTICE_KEY, new Date().toISOString());
    } catch {
      // Told again at the next close.
    }
  }
  answer?.(close);
}

function askTrayNotice(): Promise<boolean> {
  trayAnswer?.(false);
  trayNoticeStore.set({ open: true });
  return new Promise((resolve) => (trayAnswer = resolve));
}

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

/**
 * The header's close button: hides the main window once the exit guard
 * allows it, the first time only after the person read that the client keeps
 * running in the tray.
 */
export async function closeMainWindow(): Promise<boolean> {
  if (!(await exitAllowed())) return false;
  if (!trayNoticeShown() && !(await askTrayNotice())) return false;
  await invoke('close_window');
  return true;
}

export function resetGuardedExitForTests(): void {
  trayAnswer = null;
  trayNoticeStore.set({ open: false });
}
