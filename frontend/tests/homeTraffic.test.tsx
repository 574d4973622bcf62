// The traffic card right after connecting: the first rate window is a wait,
// not a fault; its rates read 0 when its counters say nothing passed yet,
// else "--"; the card says the figures are not available only when a
// reading or the call itself says so.
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HomeTraffic } from '../src/screens/HomeTraffic';
import { appStore } from '../src/store/appState';
import { fail, installMockIpc, type MockIpc } from './support/mockIpc';
import { resetPage } from './support/reset';
import { screenRoot } from './support/screen';
import { connectedToTokyo } from './support/runtimeViews';

const screen = screenRoot();
let ipc: MockIpc | null = null;

const connected = connectedToTokyo;
// What the native side serves for a connection's first reading, and again from its cache.
const first = { downTotal: 0, upTotal: 0, downRate: 0, upRate: 0, failureReason: null, source: 'singBoxStats', rateState: 'initial' };
const firstCached = { ...first, source: 'serviceCache', cacheReason: 'fresh_sample_cache', sampleAgeMs: 1_198 };

beforeEach(() => {
  vi.useFakeTimers();
  resetPage();
});
afterEach(() => {
  ipc?.uninstall();
  ipc = null;
  vi.useRealTimers();
  resetPage();
});

const sentence = () => screen.root.querySelector('.traffic-unavailable')?.textContent ?? null;
const downRate = () => screen.root.querySelector('[data-field=down-rate]')?.textContent;

describe('the traffic card after connecting', () => {
  it.each([
    ['the first rate window, nothing passed yet', first, '0.00 B/s', null],
    ['the first window from the cache, nothing passed yet', firstCached, '0.00 B/s', null],
    ['the first rate window after bytes passed', { ...first, downTotal: 5_120 }, '--', null],
    ['the first window from the cache after bytes passed', { ...firstCached, upTotal: 300 }, '--', null],
    ['a failed stats query', { ...firstCached, rateState: 'unknown', failureReason: 'stats api refused' }, '--', 'Traffic figures are not available right now'],
    ['a failed first query', { ...first, failureReason: 'stats api refused' }, '--', 'Traffic figures are not available right now'],
    ['a stale cached reading', { ...first, rateState: 'cached', sampleAgeMs: 9_000 }, '--', 'Traffic figures are not available right now'],
    ['a failed call', fail('stats unavailable'), '--', 'Traffic figures are not available right now'],
  ])('%s: the rates as the reading knows them, the sentence only for a fault', async (_case, answer, rate, expected) => {
    ipc = installMockIpc({ answers: { get_traffic_snapshot: answer } });
    // Connecting first, as a person's connect goes.
    appStore.set({ ...connected, runtimeUiPhase: 'connecting' });
    screen.show(<HomeTraffic />);
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    act(() => appStore.set({ runtimeUiPhase: 'connected' }));
    await act(async () => void (await vi.advanceTimersByTimeAsync(10)));
    expect(ipc.commands()).toContain('get_traffic_snapshot');
    expect(downRate()).toBe(rate);
    expect(sentence()).toBe(expected);
  });

  it('a failure seen before leaves with the connection: the next one waits again', async () => {
    ipc = installMockIpc({ answers: { get_traffic_snapshot: fail('stats unavailable') } });
    appStore.set(connected);
    screen.show(<HomeTraffic />);
    await act(async () => void (await vi.advanceTimersByTimeAsync(10)));
    expect(sentence()).not.toBeNull();
    act(() => appStore.set({ runtimeUiPhase: 'off', sessionActive: false }));
    ipc.answer('get_traffic_snapshot', { ...first, downTotal: 5_120 });
    act(() => appStore.set({ ...connected, connectionStartedAt: 9_000 }));
    await act(async () => void (await vi.advanceTimersByTimeAsync(10)));
    expect(downRate()).toBe('--');
    expect(sentence()).toBeNull();
  });
});
