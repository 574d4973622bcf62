// A cache-clear status as the native side publishes it, with `overrides`.
import type { CacheClearStatus } from '../../src/bridge/contract';

export function cacheClearStatus(overrides: Partial<CacheClearStatus> = {}): CacheClearStatus {
  return {
    operationId: 'op-1',
    revision: 1,
    generation: 1,
    phase: 'restartRequested',
    workerActive: true,
    authResetStarted: false,
    errorCode: null,
    detail: null,
    canRetry: true,
    cacheDeferred: false,
    clearProgramRouting: false,
    programRoutingResetStarted: false,
    programRoutingCleared: false,
    source: 'settings',
    ...overrides,
  };
}
