import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NOTICE_MS, beginNoticeRequest, showError, showNotice } from '../src/flows/notices';
import { appStore } from '../src/store/appState';
import { startAuthEpoch } from '../src/store/session';
import { resetPage } from './support/reset';

beforeEach(() => {
  resetPage();
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('notices', () => {
  it('shows one at a time, each for 4 seconds from when it appeared', () => {
    showNotice('first');
    vi.advanceTimersByTime(3_000);
    showNotice('second', 'info');
    expect(appStore.get().notice).toMatchObject({ text: 'second', kind: 'info' });
    vi.advanceTimersByTime(NOTICE_MS - 1);
    expect(appStore.get().notice?.text).toBe('second');
    vi.advanceTimersByTime(1);
    expect(appStore.get().notice).toBeNull();
  });

  it('drops an auth notice of a passed epoch, and a new epoch removes a shown auth notice', () => {
    const epoch = appStore.get().authEpoch;
    expect(showNotice('for this epoch', 'error', { authEpoch: epoch })).toBe(true);
    startAuthEpoch();
    expect(appStore.get().notice).toBeNull();
    expect(showNotice('late', 'error', { authEpoch: epoch })).toBe(false);
    expect(appStore.get().notice).toBeNull();
    showNotice('system');
    startAuthEpoch();
    expect(appStore.get().notice?.text).toBe('system');
  });

  it('lets only the latest request of a channel publish', () => {
    const first = beginNoticeRequest('plans');
    const second = beginNoticeRequest('plans');
    expect(showNotice('outdated', 'error', { channel: 'plans', request: first })).toBe(false);
    expect(showNotice('latest', 'error', { channel: 'plans', request: second })).toBe(true);
    expect(appStore.get().notice?.text).toBe('latest');
  });

  it('shows errors as the user reads them, never an address', () => {
    showError(new Error('error sending request for url (https://api.example/miniapi/user/info)'));
    expect(appStore.get().notice?.text).toBe('Network request failed.');
    showError('cache_clear_auth_busy');
    expect(appStore.get().notice?.text).not.toBe('cache_clear_auth_busy');
  });
});
