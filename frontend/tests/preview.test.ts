import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startPage } from '../src/flows/pageStart';
import { API_BASE_URL, FORM_CONTENT_TYPE, PREVIEW_TIMEOUT_MS, previewRequest, previewUrl } from '../src/preview/service';
import { appStore } from '../src/store/appState';
import { resetPage } from './support/reset';

interface Sent {
  url: URL;
  method: string;
  headers: Record<string, string>;
  body: string | undefined;
}

// A stand-in for the account service behind `fetch`: envelopes by path, and
// every request recorded.
function fakeService(answers: Record<string, (sent: Sent) => unknown>) {
  const sent: Sent[] = [];
  const fetcher = vi.fn(async (input: string | URL | Request, init: RequestInit = {}) => {
    const request: Sent = {
      url: new URL(String(input)),
      method: init.method ?? 'GET',
      headers: (init.headers ?? {}) as Record<string, string>,
      body: init.body as string | undefined,
    };
    sent.push(request);
    const answer = answers[request.url.pathname];
    const envelope = answer ? answer(request) : { code: 404, msg: 'Not Found' };
    return new Response(JSON.stringify(envelope), { status: 200, headers: { 'Content-Type': 'application/json' } });
  });
  return { sent, fetcher };
}

const form = (sent: Sent) => Object.fromEntries(new URLSearchParams(sent.body ?? ''));

let stop: (() => void) | null = null;
beforeEach(() => {
  resetPage();
});
afterEach(() => {
  stop?.();
  stop = null;
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('browser preview service calls', () => {
  it('go to the build address over https only', () => {
    expect(previewUrl('/miniapi/user/info', 'https://api.service.example:8443/v2/').toString()).toBe('https://api.service.example:8443/v2/miniapi/user/info');
    expect(() => previewUrl('/a', 'http://api.service.example/')).toThrow('Service requests need the desktop app.');
    expect(() => previewUrl('/a', 'not an address')).toThrow('Service requests need the desktop app.');
    expect(() => previewUrl('//evil.example/a', 'https://api.service.example/')).toThrow('not a service path');
  });

  it('send POST parameters as a form body and GET parameters in the query', async () => {
    const { sent, fetcher } = fakeService({ '/p': () => ({ code: 200 }) });
    const headers = { app: 'win32', lang: 'en-US', version: '1.1.145' };
    await previewRequest({ method: 'POST', url: '/p', params: { email: 'a@b.example', n: 2 }, headers, networkMode: 'auto', intent: 'auth' }, fetcher);
    await previewRequest({ method: 'GET', url: '/p', params: { current: 1 }, headers, networkMode: 'auto', intent: 'read' }, fetcher);
    expect(sent[0]!.headers).toEqual({ ...headers, 'Content-Type': FORM_CONTENT_TYPE });
    expect(form(sent[0]!)).toEqual({ email: 'a@b.example', n: '2' });
    expect(sent[1]!.url.search).toBe('?current=1');
    expect(sent[1]!.body).toBeUndefined();
  });

  it('give up after 10 seconds with the network text, no address', async () => {
    vi.useFakeTimers();
    const fetcher = vi.fn(
      (_input: string, init: RequestInit = {}) =>
        new Promise<Response>((_resolve, reject) => init.signal?.addEventListener('abort', () => reject(new Error('aborted https://api.example/')))),
    );
    const call = previewRequest({ method: 'GET', url: '/slow', params: {}, headers: {}, networkMode: 'auto', intent: 'read' }, fetcher as unknown as typeof fetch);
    const outcome = call.catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(PREVIEW_TIMEOUT_MS);
    expect(((await outcome) as Error).message).toBe('api.networkError');
  });
});

describe('browser preview boot', () => {
  it('signs the device in over the passport path, holds user and nodes, and writes no storage', async () => {
    const { sent, fetcher } = fakeService({
      '/miniapi/passport/auth/deviceLogin': (request) => ({ code: 200, data: { token: 'tok-1', auth_data: 'Bearer auth-1', seen: form(request).devicetoken } }),
      '/miniapi/passport/comm/checkClientInfo': () => ({ code: 200, data: null }),
      '/miniapi/user/info': () => ({ code: 200, data: { id: 5, username: 'device-user', group_name: 'free' } }),
      '/miniapi/client/appSubscribe': () => ({ code: 200, data: [{ name: 'Lima', url: 'vless://l@lima.example:443', groups: ['free'] }] }),
      '/miniapi/passport/auth/protocol': () => ({ code: 200, data: {} }),
    });
    vi.stubGlobal('fetch', fetcher);
    const writes: string[] = [];
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key: string, value: string) {
      writes.push(key);
      setItem.call(this, key, value);
    };
    try {
      stop = await startPage({ mount: () => undefined });
    } finally {
      Storage.prototype.setItem = setItem;
    }
    const state = appStore.get();
    const deviceId = state.deviceInfo.deviceId;
    expect(deviceId).toMatch(/^preview-/);
    expect(state.auth).toEqual({ authFrom: 'device', authFromKey: deviceId, sessionAvailable: true, deviceTokenAvailable: false });
    expect(state.user.userId).toBe('5');
    expect(state.user.userType).toBe('visitor');
    expect(state.nodes.map((n) => n.id)).toEqual(['Lima']);
    expect(state.activeNodeId).toBe('Lima');
    expect(state.nodeListReady && state.remoteDataReady).toBe(true);
    const login = sent.find((request) => request.url.pathname.endsWith('/deviceLogin'))!;
    expect(login.method).toBe('POST');
    expect(form(login)).toEqual({ devicetoken: deviceId });
    const info = sent.find((request) => request.url.pathname.endsWith('/user/info'))!;
    expect(info.url.origin).toBe(new URL(API_BASE_URL).origin);
    expect(info.url.searchParams.get('token')).toBe('tok-1');
    expect(info.headers.Authorization).toBe('Bearer auth-1');
    expect(writes).toEqual([]);
    expect(JSON.stringify({ ...window.localStorage })).not.toContain('tok-1');
  });
});
