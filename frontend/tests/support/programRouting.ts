// Program-routing fixtures: native states, rules and a native side that
// stores saves by operation id the way the real commands do.
import type { ProgramRule, ProgramRoutingSettings, ProgramRoutingState } from '../../src/bridge/contract';
import { resetEditorForTests } from '../../src/programRouting';
import type { MockIpc } from './mockIpc';

export function rule(id: string, change: Partial<ProgramRule> = {}): ProgramRule {
  return {
    id,
    enabled: true,
    displayName: `${id}.exe`,
    titleSource: 'automatic',
    primaryExePath: `C:\\Apps\\${id}.exe`,
    matchKind: 'executablePath',
    matchValue: `C:\\Apps\\${id}.exe`,
    relatedExecutables: [],
    action: 'proxy',
    ...change,
  };
}

export function settings(change: Partial<ProgramRoutingSettings> = {}): ProgramRoutingSettings {
  return { enabled: false, unmatchedAction: 'proxy', rules: [], ...change };
}

export function hot(change: Record<string, unknown> = {}): NonNullable<ProgramRoutingState['hot']> {
  return {
    available: true,
    instance: 'k1',
    phase: 'applied',
    desiredEnabled: true,
    confirmedEnabled: true,
    modeRevision: 1,
    confirmedModeRevision: 1,
    stateRevision: 1,
    controlRevision: 1,
    modeError: null,
    error: null,
    contentReady: true,
    contentError: null,
    partial: false,
    cleanupPending: false,
    cleanupState: 'notRequired',
    queuedRevision: null,
    stage: null,
    accepted: { sourceSavedRevision: 1 },
    ...change,
  } as NonNullable<ProgramRoutingState['hot']>;
}

export function prState(change: Partial<ProgramRoutingState> & { revision?: number; settings?: ProgramRoutingSettings } = {}): ProgramRoutingState {
  const { revision = 1, settings: saved = settings(), ...rest } = change;
  return {
    snapshot: { revision, settings: saved },
    intentRevision: 5,
    appliedIntentRevision: 5,
    desiredRunning: false,
    sessionActive: false,
    actualProxyType: null,
    configuredProxyType: 'tun',
    runtimeUiPhase: 'off',
    live: false,
    pending: false,
    applying: false,
    failed: false,
    observationLimited: false,
    syncError: null,
    preloadMissing: false,
    supported: true,
    receipt: null,
    hot: null,
    ...rest,
  };
}

interface SaveArgs {
  request: { operationId: string; editorSessionId: string; localRevision: number; expectedSavedRevision: number; settings: ProgramRoutingSettings };
}

/** A native side with a saved revision that stores each save under its operation id. */
export function nativeSaves(ipc: MockIpc, start: { revision: number; settings: ProgramRoutingSettings }) {
  const native = {
    revision: start.revision,
    settings: start.settings,
    stored: new Map<string, unknown>(),
    saves: [] as SaveArgs['request'][],
    save(args: unknown) {
      const { request } = args as SaveArgs;
      native.saves.push(request);
      const known = native.stored.get(request.operationId);
      if (known) return known;
      if (request.expectedSavedRevision !== native.revision) throw 'program_rules_conflict: saved revision moved';
      native.revision += 1;
      native.settings = request.settings;
      const result = {
        receipt: { operationId: request.operationId, editorSessionId: request.editorSessionId, localRevision: request.localRevision, savedRevision: native.revision },
        snapshot: { revision: native.revision, settings: request.settings },
      };
      native.stored.set(request.operationId, result);
      return result;
    },
  };
  ipc.answer('save_program_routing', (args: unknown) => native.save(args));
  ipc.answer('query_program_routing_save', (args: unknown) => native.stored.get((args as { operationId: string }).operationId) ?? null);
  return native;
}

export function resetEditor(): void {
  resetEditorForTests();
}
