// Traffic on the Home screen: the snapshot sampler (only while a session is
// connected and the page visible, one call at a time, a result kept only when
// the connection it was asked for still stands), the rule that decides whether
// the rates are measured, the units, the session clock and the trend chart.
import type { RuntimeUiPhase, TrafficSnapshot } from '../bridge/contract';
import { invoke, isDesktop } from '../bridge/ipc';
import { appStore, type AppState } from '../store/appState';
import { createStore } from '../store/observable';

export const TRAFFIC_POLL_MS = 2_000;
export const CHART_SAMPLE_MS = 2_000;
export const CHART_SAMPLES = 24;
/** A cached sample older than this is not taken as a measured rate. */
export const MAX_CACHED_AGE_MS = 2_000;
/** The chart's scale never falls below 8 KiB/s. */
export const MIN_CHART_SCALE = 8 * 1024;

export type Traffic = AppState['traffic'];

const MEASURED_SOURCES = ['singBoxStats', 'serviceCache'];
const CACHED_STATES = ['cached', 'retained', 'cached_zero'];

const finiteOr = (value: unknown, fallback: number): number =>
  typeof value === 'number' && Number.isFinite(value) ? value : fallback;

/**
 * A connection's first reading ("initial") has no rate window yet, but when
 * its counters say nothing passed since the session began (both totals 0),
 * its rates of 0 are what happened, not a guess.
 */
function nothingPassedYet(snapshot: Partial<TrafficSnapshot>): boolean {
  return snapshot.rateState === 'initial' && snapshot.downTotal === 0 && snapshot.upTotal === 0 && snapshot.downRate === 0 && snapshot.upRate === 0;
}

/** Whether a snapshot's rates count as measured. */
export function ratesMeasured(snapshot: Partial<TrafficSnapshot>): boolean {
  const state = snapshot.rateState;
  const fresh =
    state === undefined ||
    state === null ||
    state === 'measured' ||
    nothingPassedYet(snapshot) ||
    (CACHED_STATES.includes(state) && typeof snapshot.sampleAgeMs === 'number' && snapshot.sampleAgeMs < MAX_CACHED_AGE_MS);
  const noFailure = snapshot.failureReason === undefined || snapshot.failureReason === null || snapshot.failureReason === '';
  const rateOk = (rate: unknown) => typeof rate === 'number' && Number.isFinite(rate) && rate >= 0;
  return fresh && noFailure && MEASURED_SOURCES.includes(String(snapshot.source)) && rateOk(snapshot.downRate) && rateOk(snapshot.upRate);
}

/** The traffic shown for a snapshot; totals are taken as they come (a non-number keeps the last one). */
export function trafficOf(snapshot: Partial<TrafficSnapshot>, previous: Traffic): Traffic {
  const totals = {
    downTotal: finiteOr(snapshot.downTotal, previous.downTotal),
    upTotal: finiteOr(snapshot.upTotal, previous.upTotal),
    source: typeof snapshot.source === 'string' ? snapshot.source : previous.source,
  };
  if (!ratesMeasured(snapshot)) return { ...totals, down: 0, up: 0, rateState: 'unknown' };
  return { ...totals, down: snapshot.downRate as number, up: snapshot.upRate as number, rateState: snapshot.rateState ?? 'measured' };
}

/**
 * Whether unknown rates mean the figures cannot be had (a failure, a stale or
 * foreign reading), as opposed to a connection's first rate window ("initial"),
 * which only waits for the next reading.
 */
export function ratesUnavailable(snapshot: Partial<TrafficSnapshot>): boolean {
  if (ratesMeasured(snapshot)) return false;
  const failed = typeof snapshot.failureReason === 'string' && snapshot.failureReason !== '';
  return failed || snapshot.rateState !== 'initial';
}

/** Whether the last reading of this connection said the figures are not available. */
export const trafficUnavailableStore = createStore<{ unavailable: boolean }>({ unavailable: false });

/** A failed call: the rates become unknown, the totals stay. */
export function unknownRates(previous: Traffic): Traffic {
  return { ...previous, down: 0, up: 0, rateState: 'unknown' };
}

/**
 * Without an active session: all zero when off or failed; a connection being
 * made from there keeps those zeros (nothing can have passed yet), so its
 * figures do not change until its first reading; else the rates unknown.
 */
export function inactiveTraffic(phase: RuntimeUiPhase, previous: Traffic): Traffic {
  if (phase === 'off' || phase === 'error') return { down: 0, up: 0, downTotal: 0, upTotal: 0, source: 'none', rateState: 'stopped' };
  if (phase === 'connecting' && previous.rateState === 'stopped') return previous;
  return unknownRates(previous);
}

function scaled(value: number, units: readonly string[]): string {
  let index = 0;
  while (value >= 1024 && index < units.length - 1) {
    value /= 1024;
    index += 1;
  }
  return `${value.toFixed(2)} ${units[index]}`;
}

const RATE_UNITS = ['B/s', 'KB/s', 'MB/s', 'GB/s'];
const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

/** A rate in B/s to GB/s; "--" when missing or negative. */
export function formatRate(rate: number | null | undefined): string {
  if (typeof rate !== 'number' || !Number.isFinite(rate) || rate < 0) return '--';
  return scaled(rate, RATE_UNITS);
}

/** A total in B to TB; "--" when missing or negative. */
export function formatBytes(bytes: number | null | undefined): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes < 0) return '--';
  return scaled(bytes, SIZE_UNITS);
}

/** The rates as shown: unknown rates are missing ones. */
export function shownRates(traffic: Traffic): { down: number | null; up: number | null } {
  if (traffic.rateState === 'unknown') return { down: null, up: null };
  return { down: traffic.down, up: traffic.up };
}

/** The phases in which the session clock counts. */
const CLOCK_PHASES: readonly RuntimeUiPhase[] = ['connected', 'stopping', 'reconnecting'];

/** Hours, minutes and seconds since the connection started ("00:00:00" when it does not count). */
export function sessionClock(phase: RuntimeUiPhase, startedAt: number | null, now: number): string {
  const counting = CLOCK_PHASES.includes(phase) && startedAt !== null;
  const seconds = counting ? Math.max(0, Math.floor((now - startedAt) / 1000)) : 0;
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(seconds / 3600))}:${two(Math.floor(seconds / 60) % 60)}:${two(seconds % 60)}`;
}

/** The chart's top: the next 1, 2, 5 or 10 × 10^n at or above 1.2 × the highest rate, at least 8 KiB/s. */
export function chartScale(highest: number): number {
  const wanted = Math.max(0, highest) * 1.2;
  if (wanted <= 0) return MIN_CHART_SCALE;
  let power = 10 ** Math.floor(Math.log10(wanted));
  // Guard the floating logarithm at exact powers of ten.
  if (power * 10 <= wanted) power *= 10;
  const step = [1, 2, 5, 10].find((factor) => factor * power >= wanted) ?? 10;
  return Math.max(step * power, MIN_CHART_SCALE);
}

/** The four axis labels, top first. */
export function chartLabels(scale: number): string[] {
  return [scale, (scale * 2) / 3, scale / 3, 0].map((value) => formatRate(value));
}

export interface ChartSample {
  down: number;
  up: number;
}

/** The trend chart's last samples, oldest first. */
export const trafficChartStore = createStore<{ samples: ChartSample[] }>({ samples: [] });

export function pushChartSample(traffic: Traffic): void {
  const sample = traffic.rateState === 'unknown' ? { down: 0, up: 0 } : { down: traffic.down, up: traffic.up };
  trafficChartStore.set((state) => ({ samples: [...state.samples, sample].slice(-CHART_SAMPLES) }));
}

/** What a result must find unchanged to be used. */
function connectionKey(state: AppState): string {
  return JSON.stringify([
    state.runtimeUiPhase,
    state.sessionActive,
    state.runtimeIntentRevision,
    state.connectionStartedAt,
    state.activeNodeId,
    state.lastTransitionAt,
  ]);
}

function sampling(state: AppState): boolean {
  return state.runtimeUiPhase === 'connected' && state.sessionActive && document.visibilityState !== 'hidden';
}

let inFlight = false;

/** One snapshot call, unless one is already out; its result only for the same connection. */
export async function sampleTraffic(): Promise<void> {
  if (inFlight || !isDesktop()) return;
  inFlight = true;
  const asked = connectionKey(appStore.get());
  try {
    const snapshot: unknown = await invoke('get_traffic_snapshot');
    if (connectionKey(appStore.get()) !== asked) return;
    const record = snapshot !== null && typeof snapshot === 'object' ? (snapshot as Partial<TrafficSnapshot>) : {};
    trafficUnavailableStore.set({ unavailable: ratesUnavailable(record) });
    appStore.set((state) => ({ traffic: trafficOf(record, state.traffic) }));
  } catch {
    if (connectionKey(appStore.get()) !== asked) return;
    trafficUnavailableStore.set({ unavailable: true });
    appStore.set((state) => ({ traffic: unknownRates(state.traffic) }));
  } finally {
    inFlight = false;
  }
}

/**
 * Samples while the session is active and the page visible (at once and every
 * 2 s), applies the inactive rules otherwise, and takes a chart sample every
 * 2 s while the page is visible. Returns the stop function.
 */
export function watchTraffic(): () => void {
  let poll: ReturnType<typeof setInterval> | null = null;
  let lastInactive: string | null = null;
  const update = () => {
    const state = appStore.get();
    if (sampling(state)) {
      lastInactive = null;
      if (poll === null) {
        poll = setInterval(() => void sampleTraffic(), TRAFFIC_POLL_MS);
        void sampleTraffic();
      }
      return;
    }
    if (poll !== null) clearInterval(poll);
    poll = null;
    // The inactive rule, applied once per phase so that the store settles.
    const key = `${state.runtimeUiPhase}|${state.sessionActive}`;
    if (lastInactive === key || document.visibilityState === 'hidden') return;
    lastInactive = key;
    if (state.runtimeUiPhase === 'connected' && state.sessionActive) return;
    // The next connection starts by waiting for its first reading.
    trafficUnavailableStore.set({ unavailable: false });
    appStore.set((s) => ({ traffic: inactiveTraffic(s.runtimeUiPhase, s.traffic) }));
  };
  const chart = setInterval(() => {
    if (document.visibilityState !== 'hidden') pushChartSample(appStore.get().traffic);
  }, CHART_SAMPLE_MS);
  const unsubscribe = appStore.subscribe(update);
  document.addEventListener('visibilitychange', update);
  update();
  return () => {
    unsubscribe();
    document.removeEventListener('visibilitychange', update);
    clearInterval(chart);
    if (poll !== null) clearInterval(poll);
  };
}

export function resetTrafficForTests(): void {
  inFlight = false;
  trafficChartStore.set({ samples: [] });
  trafficUnavailableStore.set({ unavailable: false });
}
