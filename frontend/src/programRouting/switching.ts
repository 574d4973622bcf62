// Switching program routing on and off, also in the running kernel; the
// change of connection type or mode that must switch it off first; and the
// retries of a save or of the kernel's application.
import type { ProgramRoutingState, ProxyMode, ProxyType } from '../bridge/contract';
import { invoke } from '../bridge/ipc';
import { showError, showNotice } from '../flows/notices';
import { CHANGE_BUSY, type ConnectionChange } from '../flows/programRoutingHooks';
import { errorMessageOf, t } from '../i18n';
import { appStore, isWindowsPlatform } from '../store/appState';
import { asSettingsChange, commitSettings } from '../store/settings';
import { acceptState, editorInitialized, loadProgramRouting, refreshProgramRouting } from './load';
import { editDraft, flushSaves, retrySave } from './saveQueue';
import { editorStore } from './state';
import { createStore } from '../store/observable';

export const LIMIT_MS = 2_500;
export const MODE_UNKNOWN = 'program_rules_mode_unknown';
export const CONTEXT_CHANGED = 'program_rules_context_changed';

/** Rejects with `code` when `promise` takes longer than `ms`. */
export function within<T>(promise: Promise<T>, ms: number, code: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(code)), ms);
  });
  return Promise.race([promise, limit]).finally(() => {
    if (timer !== null) clearTimeout(timer);
  });
}

const intentOf = (state: ProgramRoutingState | null) => (typeof state?.intentRevision === 'number' ? state.intentRevision : 0);

let switchChain: Promise<unknown> = Promise.resolve();

/**
 * Turns program routing on or off: always an edit of the draft (saved
 * through the queue); while the connection runs on TUN with program routing
 * preloaded, also in the running kernel, enabling only once the draft is
 * saved. Switch calls are chained so they reach the native side in order.
 */
export async function setProgramRoutingEnabled(enabled: boolean): Promise<void> {
  editDraft((settings) => ({ ...settings, enabled }));
  // Whether a connection runs is read now, not taken from the state last
  // held: one read before the connect started would save the rules for the
  // next connection and never switch the running kernel.
  const native = (await refreshProgramRouting()) ?? editorStore.get().native;
  if (!native || !native.desiredRunning || native.configuredProxyType !== 'tun') return;
  if (native.preloadMissing) return;
  const intentRevision = intentOf(native);
  editorStore.set({ operation: { phase: 'switching', enabled, startedAt: Date.now(), intentRevision, error: null } });
  let requiredSavedRevision: number | undefined;
  if (enabled) {
    try {
      const saved = await flushSaves();
      if (!saved) throw new Error('program_rules_saved_version_unavailable');
      requiredSavedRevision = saved.revision;
    } catch (error) {
      editorStore.set({ operation: { phase: 'failed', enabled, startedAt: Date.now(), intentRevision, error: errorMessageOf(error) } });
      throw error;
    }
  }
  const call = switchChain.then(async () => {
    const args = { enabled, expectedIntentRevision: intentRevision, ...(enabled ? { requiredSavedRevision } : {}) };
    const answer = await invoke('set_program_routing_enabled', args);
    if (answer && intentOf(answer) === intentRevision) acceptState(answer);
    void refreshProgramRouting();
  });
  switchChain = call.catch(() => undefined);
  try {
    await call;
  } catch (error) {
    const now = editorStore.get().native;
    const unchanged = intentOf(now) === intentRevision && now?.desiredRunning === true;
    editorStore.set({
      operation: { phase: unchanged ? 'unknown' : 'failed', enabled, startedAt: Date.now(), intentRevision, error: errorMessageOf(error) },
    });
    if (unchanged) void refreshProgramRouting();
    throw error;
  }
}

/** True when program routing is on anywhere: the draft, the snapshot, the kernel or a pending switch. */
export function programRoutingOn(): boolean {
  const state = editorStore.get();
  return Boolean(
    state.save.draft?.enabled ||
      state.save.snapshot?.settings.enabled ||
      state.native?.hot?.confirmedEnabled ||
      state.native?.hot?.desiredEnabled ||
      (state.operation?.phase === 'switching' && state.operation.enabled),
  );
}

/**
 * The native question of a connection change: open while it waits for its
 * answer, declined once answered No. Until it is answered Yes the screens
 * show nothing of the change asked.
 */
export const connectionQuestionStore = createStore<{ asking: boolean; declined: boolean }>({ asking: false, declined: false });

async function confirmProgramRouting(title: string, message: string): Promise<boolean> {
  connectionQuestionStore.set({ asking: true, declined: false });
  let yes = false;
  try {
    yes = (await invoke('confirm_program_routing', { title, message })) === true;
  } finally {
    connectionQuestionStore.set({ asking: false, declined: !yes });
  }
  return yes;
}

const isWindows = () => isWindowsPlatform(appStore.get().deviceInfo.platform);
const connectionRuns = () => !['off', 'error'].includes(appStore.get().runtimeUiPhase);

let changing = false;

/**
 * Changes the connection type or mode, one change at a time. Program mode
 * turns program routing on; leaving it, or switching to type "proxy", turns
 * it off first after the user agreed. While the editor holds no state (its
 * commands not answering) the change is a plain settings commit.
 */
export function changeConnection(change: ConnectionChange): Promise<void> {
  return asSettingsChange(() => runConnectionChange(change));
}

async function runConnectionChange(change: ConnectionChange): Promise<void> {
  if (changing) throw new Error(CHANGE_BUSY);
  changing = true;
  connectionQuestionStore.set({ asking: false, declined: false });
  editorStore.set({ settingsTransitionPending: true });
  try {
    if (isWindows()) await loadProgramRouting();
    const start = appStore.get();
    if (change.proxyMode === 'program') {
      if (!editorInitialized()) throw new Error(editorStore.get().loadError ?? 'program routing is not available in this build');
      await setProgramRoutingEnabled(true);
      return;
    }
    const typeChanges = change.proxyType !== undefined && change.proxyType !== start.proxyType;
    const modeChanges = change.proxyMode !== undefined && (change.proxyMode !== start.proxyMode || programRoutingOn());
    if (!typeChanges && !modeChanges) return;
    const runs = connectionRuns();
    const disabling = editorInitialized() && programRoutingOn() && ((typeChanges && change.proxyType === 'proxy') || modeChanges);
    if (disabling) {
      const name = typeChanges ? t(`type.${change.proxyType}`) : t(`mode.${change.proxyMode}`);
      let message = t('program.disableForSwitch', { mode: name });
      // One question, asked last: the restart is told before it.
      if (typeChanges && runs) message = `${t('program.modeConfirm')}\n${message}`;
      if (!(await confirmProgramRouting(name, message))) return;
      let ok = true;
      try {
        await setProgramRoutingEnabled(false);
        await within(flushSaves(), LIMIT_MS, 'program_rules_save_result_unknown');
      } catch {
        ok = false;
      }
      const after = editorStore.get().save;
      if (!ok || after.draft?.enabled || after.snapshot?.settings.enabled) {
        showNotice(t('program.disableForSwitchFailed'));
        return;
      }
    } else if (typeChanges && runs) {
      if (!(await confirmProgramRouting(t(`type.${change.proxyType}`), t('program.modeConfirmQuestion')))) return;
    }
    const now = appStore.get();
    if (now.proxyType !== start.proxyType || now.proxyMode !== start.proxyMode) return;
    const patch: { proxyType?: ProxyType; proxyMode?: ProxyMode } = {};
    if (typeChanges) patch.proxyType = change.proxyType;
    if (change.proxyMode !== undefined && change.proxyMode !== now.proxyMode) patch.proxyMode = change.proxyMode;
    if (patch.proxyType !== undefined || patch.proxyMode !== undefined) await commitSettings(patch);
  } finally {
    changing = false;
    editorStore.set({ settingsTransitionPending: false });
  }
}

// ------------------------------------------------------------ retries

let retryCalls = new Map<string, Promise<ProgramRoutingState>>();

/** The screen's retry of a save. */
export async function retrySaveFromScreen(): Promise<void> {
  if (editorStore.get().retrying) return;
  editorStore.set({ retrying: true });
  try {
    await retrySave();
  } catch (error) {
    showError(error);
  } finally {
    editorStore.set({ retrying: false });
  }
}

/**
 * The screen's retry of the kernel's application: the draft saved first,
 * then (unless the state already shows the wanted mode applied and clean)
 * `retry_program_routing` (one call per edit generation and intent
 * revision), the switch repeated when one was pending on TUN, and a refresh.
 * Abandoned when the intent revision moves.
 */
export async function retryApply(): Promise<void> {
  if (editorStore.get().retrying) return;
  editorStore.set({ retrying: true });
  const intent = intentOf(editorStore.get().native);
  const moved = () => intentOf(editorStore.get().native) !== intent;
  let saveProblem = true;
  try {
    const saved = await within(flushSaves(), LIMIT_MS, 'program_rules_save_result_unknown');
    saveProblem = false;
    if (moved()) return;
    const operation = editorStore.get().operation;
    const wanted = operation ? operation.enabled : editorStore.get().save.draft?.enabled ?? false;
    if (operation) {
      const state = await within(refreshProgramRouting(), LIMIT_MS, MODE_UNKNOWN);
      if (!state) throw new Error(MODE_UNKNOWN);
      if (moved()) return;
      const hot = state.hot;
      if (hot && hot.confirmedEnabled === wanted && hot.confirmedModeRevision === hot.modeRevision && !state.failed && !state.pending) {
        editorStore.set({ operation: null });
        return;
      }
    }
    const key = `${editorStore.get().save.localRevision}|${intent}`;
    let call = retryCalls.get(key);
    if (!call) {
      call = invoke('retry_program_routing');
      retryCalls = new Map([[key, call]]);
    }
    const answer = await call;
    if (moved() || intentOf(answer) !== intent) throw new Error(CONTEXT_CHANGED);
    acceptState(answer);
    const native = editorStore.get().native;
    if (operation && native?.sessionActive && native.actualProxyType === 'tun') {
      await invoke('set_program_routing_enabled', {
        enabled: wanted,
        expectedIntentRevision: intent,
        ...(wanted ? { requiredSavedRevision: saved?.revision ?? 0 } : {}),
      }).then((state) => {
        if (state && intentOf(state) === intent) acceptState(state);
      });
    }
    await refreshProgramRouting();
  } catch (error) {
    if (moved()) return;
    const message = errorMessageOf(error);
    showNotice(t(saveProblem || message.includes('save') ? 'program.saveFailure' : 'program.hotLimited'));
  } finally {
    editorStore.set({ retrying: false });
  }
}

export function resetSwitchingForTests(): void {
  switchChain = Promise.resolve();
  changing = false;
  retryCalls = new Map();
  connectionQuestionStore.set({ asking: false, declined: false });
}
