// What the rest of the page asks of the program-routing editor: its chance to
// save before a connect, an exit or a cache clear, and the change of
// connection type or mode that must first switch program routing off. The
// editor registers its own versions when it loads; until then no editor holds
// edits, so a connect, an exit or a cache clear has nothing to save, and a
// type or mode change is a plain settings commit (program mode itself needs
// the editor and says so).
import type { ProgramPolicyTarget, ProxyMode, ProxyType } from '../bridge/contract';
import { appStore } from '../store/appState';
import { asSettingsChange, commitSettings } from '../store/settings';

export type ConnectionMode = ProxyMode | 'program';

export interface ConnectionChange {
  proxyType?: ProxyType;
  proxyMode?: ConnectionMode;
}

export interface ProgramRoutingHooks {
  /** True once the editor holds a program-routing state (it offers program mode then). */
  initialized(): boolean;
  /** Prepares a cache clear that clears (true) or keeps program routing; false ends the request. */
  prepareCacheClear(clearProgramRouting: boolean): Promise<boolean>;
  /** Changes the connection type or mode, one change at a time. */
  changeConnection(change: ConnectionChange): Promise<void>;
  /** Saves pending edits and, for "tun", freezes them into the program target (nothing without rules or for "proxy"). */
  flushConnection(proxyType: ProxyType): Promise<ProgramPolicyTarget | undefined>;
  /** The exit guard: true when the page may close (relaunch, quit, tray actions). */
  requestExit(): Promise<boolean>;
}

export const PROGRAM_MODE_UNAVAILABLE = 'program routing is not available in this build';
export const CHANGE_BUSY = 'a connection change is already in progress';

let changing = false;

function plainChange(change: ConnectionChange): Promise<void> {
  return asSettingsChange(() => plainCommit(change));
}

async function plainCommit(change: ConnectionChange): Promise<void> {
  if (change.proxyMode === 'program') throw new Error(PROGRAM_MODE_UNAVAILABLE);
  if (changing) throw new Error(CHANGE_BUSY);
  changing = true;
  try {
    const state = appStore.get();
    const patch: { proxyType?: ProxyType; proxyMode?: ProxyMode } = {};
    if (change.proxyType !== undefined && change.proxyType !== state.proxyType) patch.proxyType = change.proxyType;
    if (change.proxyMode !== undefined && change.proxyMode !== state.proxyMode) patch.proxyMode = change.proxyMode;
    if (patch.proxyType === undefined && patch.proxyMode === undefined) return;
    await commitSettings(patch);
  } finally {
    changing = false;
  }
}

const DEFAULT_HOOKS: ProgramRoutingHooks = {
  initialized: () => false,
  prepareCacheClear: () => Promise.resolve(true),
  changeConnection: plainChange,
  flushConnection: () => Promise.resolve(undefined),
  requestExit: () => Promise.resolve(true),
};

const hooks: ProgramRoutingHooks = { ...DEFAULT_HOOKS };

export function programRoutingHooks(): Readonly<ProgramRoutingHooks> {
  return hooks;
}

/** The editor's versions; returns a function that puts the previous ones back. */
export function setProgramRoutingHooks(change: Partial<ProgramRoutingHooks>): () => void {
  const previous = { ...hooks };
  Object.assign(hooks, change);
  return () => {
    Object.assign(hooks, previous);
  };
}

export function resetProgramRoutingHooksForTests(): void {
  changing = false;
  Object.assign(hooks, DEFAULT_HOOKS);
}
