// The API request function: every call of the account service passes here.
// It waits once per page for start-up recovery to allow network requests,
// hands the call to the native request pipeline, and unwraps the service's
// envelope. Unauthorized answers end the session of the epoch they started in.
import type { NativeApiIntent, NativeApiNetworkMode, NativeApiRequest, StartupRecoveryReport } from '../bridge/contract';
import { invoke, isDesktop } from '../bridge/ipc';
import { languageOf, t } from '../i18n';
import { BUILD_VERSION, appStore } from '../store/appState';
import { isCurrentEpoch, startAuthEpoch } from '../store/session';
import { previewRequest } from '../preview/service';

export interface ApiCall {
  url: string;
  method?: string;
  params?: Record<string, unknown>;
  networkMode?: NativeApiNetworkMode;
  intent?: NativeApiIntent;
}

/** A service answer other than success: its `code` and the service's message (or the unknown-error text). */
export class ApiError extends Error {
  constructor(
    readonly code: number,
    message: string,
  ) {
    super(message);
    this.name = 'ApiError';
  }

  get unauthorized(): boolean {
    return this.code === 401 || this.code === 403;
  }
}

export function isUnauthorized(error: unknown): boolean {
  return error instanceof ApiError && error.unauthorized;
}

/** How long one page waits for start-up recovery before a service call gives up. */
export const RECOVERY_WAIT_MS = 45_000;

let recoveryWait: Promise<void> | null = null;

function askRecovery(): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new Error('startup recovery did not reach a terminal state before network request')),
      RECOVERY_WAIT_MS,
    );
    invoke('ensure_startup_recovery_ready').then(
      (report: StartupRecoveryReport) => {
        clearTimeout(timer);
        const record = (report ?? {}) as Partial<StartupRecoveryReport>;
        if (record.networkRequestsAllowed === true) {
          resolve();
          return;
        }
        const reason =
          typeof record.baselineFailureReason === 'string' && record.baselineFailureReason !== ''
            ? record.baselineFailureReason
            : String(record.status ?? '');
        reject(new Error(`startup recovery network gate denied: ${reason}`));
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

/**
 * The one shared wait for start-up recovery: made on first use, kept for the
 * page's life once it passed, dropped after a failure so the next call asks again.
 */
export function waitForStartupRecovery(): Promise<void> {
  if (!recoveryWait) {
    const wait = askRecovery();
    recoveryWait = wait;
    wait.catch(() => {
      if (recoveryWait === wait) recoveryWait = null;
    });
  }
  return recoveryWait;
}

/** The headers every service call carries. */
export function serviceHeaders(): Record<string, string> {
  const state = appStore.get();
  const platform = state.deviceInfo.platform;
  return {
    app: platform === 'unknown' ? 'pc_unknow' : platform,
    lang: languageOf(state.language).serviceLocale,
    version: state.deviceInfo.version || BUILD_VERSION,
  };
}

/** Calls the account service; resolves with the envelope's `data` (null when absent). */
export async function apiRequest<T = unknown>(call: ApiCall): Promise<T | null> {
  const epoch = appStore.get().authEpoch;
  const payload: NativeApiRequest = {
    method: call.method ?? 'GET',
    url: call.url,
    params: call.params ?? {},
    headers: serviceHeaders(),
    networkMode: call.networkMode ?? 'auto',
    intent: call.intent ?? 'read',
  };
  let envelope: unknown;
  if (isDesktop()) {
    await waitForStartupRecovery();
    envelope = await invoke('perform_api_request', { payload });
  } else {
    // Browser preview: no start-up recovery to wait for; the service directly.
    envelope = await previewRequest(payload);
  }
  return unwrapEnvelope<T>(envelope, epoch);
}

/** The service's envelope {code, msg, data} of a call made in `epoch`. */
export function unwrapEnvelope<T>(envelope: unknown, epoch: number): T | null {
  if (envelope === null || typeof envelope !== 'object' || Array.isArray(envelope)) {
    throw new Error(t('api.invalidResponse'));
  }
  const { code, msg, data } = envelope as { code?: unknown; msg?: unknown; data?: unknown };
  if (typeof code !== 'number' || !Number.isFinite(code)) throw new Error(t('api.invalidResponse'));
  if (code === 200) return data === undefined ? null : (data as T);
  if ((code === 401 || code === 403) && isCurrentEpoch(epoch)) startAuthEpoch({ clearSession: true });
  const message = typeof msg === 'string' && msg.trim() !== '' ? msg : t('api.unknownError');
  throw new ApiError(code, message);
}

/** For tests: forget the shared recovery wait. */
export function resetApiRequestForTests(): void {
  recoveryWait = null;
}
