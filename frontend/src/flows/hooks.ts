// The places where flows built later plug into the page's start: the
// cache-clear watcher, the update check, the telemetry of manual diagnostics
// and the cache-clear request. Until those flows exist, each default says so
// plainly instead of pretending to have done its work.
import type { CacheClearSource, ProgramPolicyTarget } from '../bridge/contract';
import { invoke } from '../bridge/ipc';

export interface FlowHooks {
  /** Starts watching cache-clear progress; page start waits for it at most 250 ms. */
  startCacheClearWatcher(): Promise<void>;
  /** True while a cache-clear restart is pending: session flows stop then. */
  cacheClearRestartPending(): boolean;
  /** The background update check of the bootstrap; its failure is never shown. */
  checkForUpdate(): Promise<void>;
  /**
   * The start's read of the diagnostics state; the bootstrap waits for it,
   * since a one-click run found under way owns the node selection.
   */
  diagnosticsReadAtStart(): Promise<void>;
  /** True while a manual diagnostics session records. */
  manualDiagnosticsActive(): boolean;
  /** Queues one telemetry event of the manual diagnostics session. */
  queueTelemetry(key: string, message: string, details: Record<string, unknown>, critical?: boolean): void;
  /** Clears the cache and relaunches, as asked from the given place. */
  requestCacheClear(source: CacheClearSource): Promise<void>;
  /** Signs an account out (header menu and Settings); the sign-in flows provide it. */
  signOut(): Promise<void>;
  /**
   * Lets the program-routing editor prepare a connect or disconnect (`on`:
   * the connection is on or in transition): with its rules loaded it saves
   * pending edits and, for a TUN connect, freezes them into a program target.
   */
  prepareConnect(on: boolean): Promise<{ editorLoaded: boolean; programTarget?: ProgramPolicyTarget }>;
  /** Saves pending program-rule edits without freezing them (before an elevated relaunch). */
  savePendingProgramRules(): Promise<void>;
  /** Starts the program-routing editor's refresh once the page is initialized; returns its stop function. */
  watchProgramRouting(): () => void;
}

const DEFAULT_HOOKS: FlowHooks = {
  startCacheClearWatcher: () => Promise.resolve(),
  cacheClearRestartPending: () => false,
  checkForUpdate: () => Promise.reject(new Error('the update check is not available in this build')),
  diagnosticsReadAtStart: () => Promise.resolve(),
  manualDiagnosticsActive: () => false,
  queueTelemetry: () => undefined,
  requestCacheClear: async (source) => {
    await invoke('clear_cache_and_relaunch', { source, clearProgramRouting: false });
  },
  signOut: () => Promise.reject(new Error('sign-out is not available in this build')),
  // Without a loaded editor there is nothing to prepare or save.
  prepareConnect: async () => ({ editorLoaded: false }),
  savePendingProgramRules: async () => undefined,
  watchProgramRouting: () => () => undefined,
};

const hooks: FlowHooks = { ...DEFAULT_HOOKS };

export function flowHooks(): Readonly<FlowHooks> {
  return hooks;
}

/** Replaces some hooks; returns a function that puts the previous ones back. */
export function setFlowHooks(change: Partial<FlowHooks>): () => void {
  const previous = { ...hooks };
  Object.assign(hooks, change);
  return () => {
    Object.assign(hooks, previous);
  };
}

export function resetFlowHooksForTests(): void {
  Object.assign(hooks, DEFAULT_HOOKS);
}
