import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError, RECOVERY_WAIT_MS, apiRequest, isUnauthorized, resetApiRequestForTests } from '../src/api/request';
import { appStore, resetAppStoreForTests } from '../src/store/appState';
import { startAuthEpoch, storeSessionSummary } from '../src/store/session';
import { fail, installMockIpc, type MockIpc } from './support/mockIpc';

const READY = { status: 'ready', networkRequestsAllowed: true, baselineFailureReason: null };
const ACCOUNT = { authFrom: 'account', authFromKey: 'k', sessionAvailable: true, deviceTokenAvailable: false };

let ipc: MockIpc;
beforeEach(() => {
  resetAppStoreForTests();
  resetApiRequestForTests();
});
afterEach(() => {
  ipc?.uninstall();
  vi.useRealTimers();
});

describe('the API request function', () => {
  it('sends the defaults, the three headers and the parameters unchanged', async () => {
    ipc = installMockIpc({
      answers: { ensure_startup_recovery_ready: READY, perform_api_request: { code: 200, msg: '', data: { ok: 1 } } },
    });
    appStore.set({ language: 'AR', deviceInfo: { version: '', platform: 'unknown', deviceId: 'd', liveChatUrl: '' } });
    await expect(apiRequest({ url: '/miniapi/user/info', params: { n: 1, s: 'x' } })).resolves.toEqual({ ok: 1 });
    appStore.set({ language: 'JA', deviceInfo: { version: '2.0.0', platform: 'win32', deviceId: 'd', liveChatUrl: '' } });
    await apiRequest({ url: '/p', method: 'POST', intent: 'write', networkMode: 'direct' });
    const payloads = ipc.calls.filter((c) => c.command === 'perform_api_request').map((c) => (c.args as { payload: unknown }).payload);
    expect(payloads).toEqual([
      { method: 'GET', url: '/miniapi/user/info', params: { n: 1, s: 'x' }, headers: { app: 'pc_unknow', lang: 'ar-SA', version: '1.1.145' }, networkMode: 'auto', intent: 'read' },
      { method: 'POST', url: '/p', params: {}, headers: { app: 'win32', lang: 'ja-JP', version: '2.0.0' }, networkMode: 'direct', intent: 'write' },
    ]);
    expect(ipc.commands().filter((c) => c === 'ensure_startup_recovery_ready')).toHaveLength(1);
  });

  it.each([
    ['a denial with a baseline failure reason', { status: 'failed', networkRequestsAllowed: false, baselineFailureReason: 'route table unreadable' }, 'startup recovery network gate denied: route table unreadable'],
    ['a denial without one names the status', { status: 'limited', networkRequestsAllowed: false, baselineFailureReason: null }, 'startup recovery network gate denied: limited'],
    ['a failed recovery call keeps its text', fail('recovery exploded'), 'recovery exploded'],
  ])('%s fails the call, and the next call asks again', async (_case, answer, text) => {
    ipc = installMockIpc({ answers: { ensure_startup_recovery_ready: answer, perform_api_request: { code: 200, data: 1 } } });
    await expect(apiRequest({ url: '/a' })).rejects.toThrow(text);
    expect(ipc.commands()).not.toContain('perform_api_request');
    ipc.answer('ensure_startup_recovery_ready', READY);
    await expect(apiRequest({ url: '/a' })).resolves.toBe(1);
    expect(ipc.commands().filter((c) => c === 'ensure_startup_recovery_ready')).toHaveLength(2);
  });

  it('calls made at once share one wait, which gives up after 45 seconds', async () => {
    vi.useFakeTimers();
    ipc = installMockIpc({ answers: { ensure_startup_recovery_ready: () => new Promise(() => {}), perform_api_request: { code: 200 } } });
    const first = apiRequest({ url: '/a' });
    const second = apiRequest({ url: '/b' });
    const both = Promise.allSettled([first, second]);
    await vi.advanceTimersByTimeAsync(RECOVERY_WAIT_MS - 1);
    expect(ipc.commands().filter((c) => c === 'ensure_startup_recovery_ready')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    const results = await both;
    for (const result of results) {
      expect(result).toMatchObject({ status: 'rejected', reason: { message: 'startup recovery did not reach a terminal state before network request' } });
    }
    ipc.answer('ensure_startup_recovery_ready', READY);
    await expect(apiRequest({ url: '/c' })).resolves.toBeNull();
  });

  it.each([
    ['no object', 'text', 'The service sent an invalid response.'],
    ['a list', [200], 'The service sent an invalid response.'],
    ['a code that is text', { code: '200', data: 1 }, 'The service sent an invalid response.'],
    ['no code', { msg: 'ok', data: 1 }, 'The service sent an invalid response.'],
    ['another code with a message', { code: 500, msg: 'Plan sold out' }, 'Plan sold out'],
    ['another code without one', { code: 422, msg: ' ' }, 'Something went wrong. Please try again.'],
  ])('an envelope with %s fails', async (_case, envelope, text) => {
    ipc = installMockIpc({ answers: { ensure_startup_recovery_ready: READY, perform_api_request: envelope } });
    const failure = await apiRequest({ url: '/a' }).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(text);
    expect(isUnauthorized(failure)).toBe(false);
  });

  it.each([401, 403])('code %i ends the session of a still-current epoch only', async (code) => {
    ipc = installMockIpc({
      delayMs: 5,
      answers: { ensure_startup_recovery_ready: READY, perform_api_request: { code, msg: 'expired' } },
    });
    storeSessionSummary(appStore.get().authEpoch, ACCOUNT);
    const current = apiRequest({ url: '/miniapi/user/info' }).catch((error: unknown) => error);
    const epochBefore = appStore.get().authEpoch;
    const failure = await current;
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ code, message: 'expired' });
    expect(isUnauthorized(failure)).toBe(true);
    expect(appStore.get().authEpoch).toBe(epochBefore + 1);
    expect(appStore.get().auth.authFrom).toBeNull();

    // A call of an epoch that has moved on leaves the new session alone.
    const old = apiRequest({ url: '/miniapi/user/info' }).catch((error: unknown) => error);
    const epoch = startAuthEpoch();
    storeSessionSummary(epoch, ACCOUNT);
    expect(isUnauthorized(await old)).toBe(true);
    expect(appStore.get().authEpoch).toBe(epoch);
    expect(appStore.get().auth.authFrom).toBe('account');
  });
});
