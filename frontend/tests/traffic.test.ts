import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  chartLabels,
  chartScale,
  formatBytes,
  formatRate,
  inactiveTraffic,
  resetTrafficForTests,
  sessionClock,
  shownRates,
  trafficChartStore,
  trafficOf,
  watchTraffic,
} from '../src/flows/traffic';
import { appStore } from '../src/store/appState';
import { installMockIpc, fail, type MockIpc } from './support/mockIpc';
import { resetPage } from './support/reset';
import { connectedToTokyo } from './support/runtimeViews';

const BEFORE = { down: 7, up: 7, downTotal: 100, upTotal: 50, source: 'singBoxStats', rateState: 'measured' };
const base = { downTotal: 2048, upTotal: 1024, downRate: 300, upRate: 40, source: 'singBoxStats' };

describe('traffic figures', () => {
  it.each([
    ['measured', { ...base, rateState: 'measured' }, true],
    ['no rate state', base, true],
    ['cached 2,500 ms old', { ...base, rateState: 'cached', sampleAgeMs: 2_500 }, false],
    ['serviceCache retained at 1,999 ms', { ...base, source: 'serviceCache', rateState: 'retained', sampleAgeMs: 1_999 }, true],
    ['cached_zero at 2,000 ms', { ...base, rateState: 'cached_zero', sampleAgeMs: 2_000 }, false],
    ['cached without an age', { ...base, rateState: 'cached' }, false],
    ['a failure reason', { ...base, failureReason: 'stats api down' }, false],
    ['an empty failure reason', { ...base, failureReason: '' }, true],
    ['another source', { ...base, source: 'estimate' }, false],
    ['a negative rate', { ...base, upRate: -1 }, false],
    ['an infinite rate', { ...base, downRate: Infinity }, false],
    ['another state', { ...base, rateState: 'stale' }, false],
  ])('%s: measured %s, the totals kept', (_case, snapshot, measured) => {
    const shown = trafficOf(snapshot, BEFORE);
    expect(shown.downTotal).toBe(snapshot.downTotal);
    expect(shown.upTotal).toBe(snapshot.upTotal);
    if (measured) {
      expect([shown.down, shown.up]).toEqual([snapshot.downRate, snapshot.upRate]);
      expect(shownRates(shown)).toEqual({ down: snapshot.downRate, up: snapshot.upRate });
    } else {
      expect(shown).toMatchObject({ down: 0, up: 0, rateState: 'unknown' });
      expect(shownRates(shown)).toEqual({ down: null, up: null });
    }
  });

  it('without an active session: all zero when off or failed, else rates unknown with the totals', () => {
    for (const phase of ['off', 'error'] as const) {
      expect(inactiveTraffic(phase, BEFORE)).toEqual({ down: 0, up: 0, downTotal: 0, upTotal: 0, source: 'none', rateState: 'stopped' });
    }
    expect(inactiveTraffic('reconnecting', BEFORE)).toEqual({ ...BEFORE, down: 0, up: 0, rateState: 'unknown' });
    // A connect from Off keeps the zeros it starts from: its figures do not change to "--".
    const stopped = inactiveTraffic('off', BEFORE);
    expect(inactiveTraffic('connecting', stopped)).toBe(stopped);
    expect(shownRates(inactiveTraffic('connecting', stopped))).toEqual({ down: 0, up: 0 });
    expect(inactiveTraffic('connecting', BEFORE)).toEqual({ ...BEFORE, down: 0, up: 0, rateState: 'unknown' });
  });

  it.each([
    [0, '0.00 B/s', '0.00 B'],
    [1023, '1023.00 B/s', '1023.00 B'],
    [1024, '1.00 KB/s', '1.00 KB'],
    [1536, '1.50 KB/s', '1.50 KB'],
    [5 * 1024 ** 3, '5.00 GB/s', '5.00 GB'],
    [5 * 1024 ** 4, '5120.00 GB/s', '5.00 TB'],
    [-1, '--', '--'],
    [null, '--', '--'],
  ])('%s shows as %s and %s', (value, rate, size) => {
    expect(formatRate(value)).toBe(rate);
    expect(formatBytes(value)).toBe(size);
  });

  it.each([
    [0, 8192],
    [1000, 8192],
    [8_000, 10_000],
    [10_000, 20_000],
    [41_000, 50_000],
    [50_000, 100_000],
    [4_166_666, 5_000_000],
    [4_166_667, 10_000_000],
    [100_000_000, 200_000_000],
  ])('the chart over a highest rate of %s reaches %s', (highest, scale) => {
    expect(chartScale(highest)).toBe(scale);
  });

  it('labels the chart four times, top first', () => {
    expect(chartLabels(30_000)).toEqual(['29.30 KB/s', '19.53 KB/s', '9.77 KB/s', '0.00 B/s']);
  });

  it('counts the session clock while connected, stopping and reconnecting only', () => {
    const start = Date.parse('2026-12-18T10:00:00Z');
    const later = start + (3 * 3600 + 4 * 60 + 5) * 1000 + 900;
    expect(sessionClock('connected', start, later)).toBe('03:04:05');
    expect(sessionClock('stopping', start, later)).toBe('03:04:05');
    expect(sessionClock('reconnecting', start, later)).toBe('03:04:05');
    expect(sessionClock('off', start, later)).toBe('00:00:00');
    expect(sessionClock('connected', null, later)).toBe('00:00:00');
  });
});

describe('traffic sampling', () => {
  let ipc: MockIpc;
  let stop: (() => void) | null = null;
  const connected = connectedToTokyo;
  const snapshots = () => ipc.calls.filter((call) => call.command === 'get_traffic_snapshot').length;

  beforeEach(() => {
    vi.useFakeTimers();
    resetPage();
    resetTrafficForTests();
  });
  afterEach(() => {
    stop?.();
    stop = null;
    ipc.uninstall();
    vi.useRealTimers();
  });

  it('asks at once and every 2 s while connected with a session, never two at a time', async () => {
    ipc = installMockIpc({ delayMs: 3_000, answers: { get_traffic_snapshot: { ...base, rateState: 'measured' } } });
    appStore.set(connected);
    stop = watchTraffic();
    expect(snapshots()).toBe(1);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(snapshots()).toBe(1);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(appStore.get().traffic).toMatchObject({ down: 300, up: 40, downTotal: 2048 });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(snapshots()).toBe(2);
  });

  it('drops a result that arrives after a new transition, and a failed call makes the rates unknown', async () => {
    ipc = installMockIpc({ delayMs: 500, answers: { get_traffic_snapshot: { ...base, rateState: 'measured' } } });
    appStore.set({ ...connected, traffic: BEFORE });
    stop = watchTraffic();
    appStore.set({ lastTransitionAt: '2026-12-18T10:05:00Z' });
    await vi.advanceTimersByTimeAsync(600);
    expect(appStore.get().traffic).toEqual(BEFORE);
    ipc.answer('get_traffic_snapshot', fail('stats unavailable'));
    await vi.advanceTimersByTimeAsync(2_000);
    expect(appStore.get().traffic).toEqual({ ...BEFORE, down: 0, up: 0, rateState: 'unknown' });
  });

  it('does not sample without the session flag or while hidden, and zeroes the figures when off', async () => {
    ipc = installMockIpc({ answers: { get_traffic_snapshot: base } });
    appStore.set({ ...connected, sessionActive: false, traffic: BEFORE });
    stop = watchTraffic();
    await vi.advanceTimersByTimeAsync(4_000);
    expect(snapshots()).toBe(0);
    expect(appStore.get().traffic.rateState).toBe('unknown');
    const hidden = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    appStore.set({ sessionActive: true });
    await vi.advanceTimersByTimeAsync(4_000);
    expect(snapshots()).toBe(0);
    hidden.mockRestore();
    appStore.set({ runtimeUiPhase: 'off', sessionActive: false });
    expect(appStore.get().traffic).toMatchObject({ downTotal: 0, source: 'none', rateState: 'stopped' });
  });

  it('keeps the last 24 chart samples', async () => {
    ipc = installMockIpc({ answers: { get_traffic_snapshot: { ...base, rateState: 'measured' } } });
    appStore.set(connected);
    stop = watchTraffic();
    await vi.advanceTimersByTimeAsync(2_000 * 30);
    const samples = trafficChartStore.get().samples;
    expect(samples).toHaveLength(24);
    expect(samples[23]).toEqual({ down: 300, up: 40 });
  });
});
