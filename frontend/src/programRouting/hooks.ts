// What the rest of the page asks of the editor: prepare a connect (pending
// edits saved and, for TUN, frozen into a program target), guard an exit,
// prepare a cache clear and change the connection type or mode. The tray's
// quit, restart and clear-cache actions come here too once the guard is in
// place (the quit bridge).
import type { ProgramPolicyTarget, ProxyType } from '../bridge/contract';
import { invoke, isDesktop, listen, type Unlisten } from '../bridge/ipc';
import { flowHooks, setFlowHooks } from '../flows/hooks';
import { showError } from '../flows/notices';
import { setProgramRoutingHooks } from '../flows/programRoutingHooks';
import { appStore } from '../store/appState';
import { editorInitialized, watchProgramRouting } from './load';
import { flushSaves, hasUnsavedEdits, retrySave } from './saveQueue';
import { editorStore, newUuid } from './state';
import { changeConnection, within } from './switching';

export const FLUSH_MS = 2_000;
const SAVE_UNKNOWN = 'program_rules_save_result_unknown';

/**
 * Saves pending edits and, for type "tun", freezes the saved snapshot into
 * the program target, all within 2,000 ms. Nothing without a held snapshot
 * or for type "proxy".
 */
export async function flushConnection(proxyType: ProxyType): Promise<ProgramPolicyTarget | undefined> {
  if (!editorStore.get().save.snapshot) return undefined;
  const run = async () => {
    const saved = await flushSaves();
    if (!saved || proxyType !== 'tun') return undefined;
    return invoke('freeze_program_routing_target', { savedRevision: saved.revision, settings: saved.settings, operationId: newUuid() });
  };
  return within(run(), FLUSH_MS, SAVE_UNKNOWN);
}

export type QuitAnswer = 'retry' | 'cancel' | 'quit';

let prompt: { promise: Promise<boolean>; answer: (choice: QuitAnswer) => void } | null = null;

/** The exit dialog's buttons (and Escape, which cancels). */
export function answerQuitPrompt(choice: QuitAnswer): void {
  prompt?.answer(choice);
}

function openQuitPrompt(): Promise<boolean> {
  if (prompt) return prompt.promise;
  let settle: (value: boolean) => void = () => undefined;
  const promise = new Promise<boolean>((resolve) => {
    settle = resolve;
  });
  const close = (value: boolean) => {
    prompt = null;
    editorStore.set({ quitPrompt: false, quitRetrying: false });
    settle(value);
  };
  prompt = {
    promise,
    answer: (choice) => {
      if (choice === 'cancel') close(false);
      else if (choice === 'quit') close(true);
      else if (!editorStore.get().quitRetrying) {
        editorStore.set({ quitRetrying: true });
        retrySave()
          .then(() => within(flushSaves(), FLUSH_MS, SAVE_UNKNOWN))
          .then(
            () => close(true),
            (error: unknown) => {
              editorStore.set({ quitRetrying: false });
              showError(error);
            },
          );
      }
    },
  };
  // The exit dialog takes the place of the rule dialog.
  editorStore.set({ quitPrompt: true, quitRetrying: false, editor: null });
  return promise;
}

/**
 * The exit guard: true when the page may close. Unsaved edits are saved
 * within 2,000 ms; when that fails, the exit dialog decides.
 */
export async function requestExit(): Promise<boolean> {
  if (prompt) return prompt.promise;
  if (!hasUnsavedEdits()) return true;
  try {
    await within(flushSaves(), FLUSH_MS, SAVE_UNKNOWN);
    return true;
  } catch {
    if (!hasUnsavedEdits()) return true;
    return openQuitPrompt();
  }
}

/** Before a cache clear: the exit guard when rules are kept, a best-effort save when they are cleared. */
export async function prepareCacheClear(clearProgramRouting: boolean): Promise<boolean> {
  if (!clearProgramRouting) return requestExit();
  try {
    await within(flushSaves(), FLUSH_MS, SAVE_UNKNOWN);
  } catch {
    // The rules are about to be cleared: what could not be saved is given up.
  }
  return true;
}

// ------------------------------------------------------------ installing

let quitAction: Promise<void> | null = null;

/** A tray action: "restart" relaunches, "clear-cache-restart" clears the cache from the tray, anything else quits. */
export function runQuitAction(action: unknown): Promise<void> {
  if (quitAction) return quitAction;
  const run = async () => {
    if (action === 'clear-cache-restart') {
      await flowHooks().requestCacheClear('tray');
      return;
    }
    if (!(await requestExit())) return;
    await invoke(action === 'restart' ? 'relaunch_app' : 'quit_app');
  };
  quitAction = run()
    .catch((error: unknown) => {
      showError(error);
    })
    .finally(() => {
      quitAction = null;
    });
  return quitAction;
}

/**
 * Registers the editor's hooks (the page start runs its refresh once
 * initialized) and, on the desktop, tells the shell that the page handles the tray's quit actions. Returns
 * the function that undoes it all (the shell is told the bridge is gone).
 */
export function installProgramRouting(): () => void {
  const restoreHooks = setProgramRoutingHooks({ initialized: editorInitialized, prepareCacheClear, changeConnection, flushConnection, requestExit });
  const restoreFlow = setFlowHooks({
    prepareConnect: async (on) => {
      if (!editorInitialized()) return { editorLoaded: false };
      if (on) return { editorLoaded: true };
      const programTarget = await flushConnection(appStore.get().proxyType);
      return programTarget ? { editorLoaded: true, programTarget } : { editorLoaded: true };
    },
    savePendingProgramRules: async () => {
      if (!editorInitialized()) return;
      await within(flushSaves(), FLUSH_MS, SAVE_UNKNOWN);
    },
    watchProgramRouting,
  });
  if (!isDesktop()) {
    return () => {
      restoreFlow();
      restoreHooks();
    };
  }
  let unlisten: Unlisten | null = null;
  let stopped = false;
  void listen('program-routing-quit-requested', (payload) => {
    void runQuitAction(payload && typeof payload === 'object' ? (payload as { action?: unknown }).action : undefined);
  })
    .then((stop) => {
      if (stopped) void stop();
      else unlisten = stop;
      return invoke('set_program_routing_quit_bridge', { ready: true });
    })
    .catch(() => undefined);
  const onPageHide = () => {
    void invoke('set_program_routing_quit_bridge', { ready: false }).catch(() => undefined);
  };
  window.addEventListener('pagehide', onPageHide);
  return () => {
    stopped = true;
    window.removeEventListener('pagehide', onPageHide);
    if (unlisten) void unlisten();
    void invoke('set_program_routing_quit_bridge', { ready: false }).catch(() => undefined);
    restoreFlow();
    restoreHooks();
  };
}

export function resetExitGuardForTests(): void {
  prompt = null;
  quitAction = null;
}
