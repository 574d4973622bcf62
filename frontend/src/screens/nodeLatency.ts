// What the Nodes screen shows beside a free node. The node-quality
// measurement (a TCP connect to the node, and the diagnostics' download
// through it) is what tells a failing node from a live one: a node that fails
// now says so, rather than the connect time its server took while it carried
// nothing, and rather than the same "—" as a node never measured.
import type { NodeQualitySummary } from '../bridge/contract';
import type { StoreNode } from '../store/appState';

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const text = (value: unknown): value is string => typeof value === 'string' && value !== '';

/**
 * The node fails now: the native summary names why (its newest measurement,
 * or its last download through it, failed), or, from a summary without that
 * member, every stored sample failed (no round trip, a failure rate of 1 and
 * an error class).
 */
export function measuredUnreachable(quality: NodeQualitySummary | undefined): boolean {
  if (!quality) return false;
  if (text(quality.currentErrorClass)) return true;
  if (finite(quality.rttMs)) return false;
  return text(quality.lastErrorClass) && finite(quality.failureRate) && quality.failureRate >= 1;
}

/**
 * The round trip shown for a node: the measured `rttMs`, else its `delay`;
 * null when neither, when the node fails now, and for a delay of 0 or less,
 * which no measurement gives.
 */
export function shownLatency(node: StoreNode, quality: NodeQualitySummary | undefined): number | null {
  if (measuredUnreachable(quality)) return null;
  if (quality && finite(quality.rttMs) && quality.rttMs >= 0) return Math.round(quality.rttMs);
  return finite(node.delay) && node.delay > 0 ? Math.round(node.delay) : null;
}

/**
 * "node.unreachable" when the node fails now, else the round trip ("<1 ms"
 * for a measured connect under half a millisecond, which is not nothing),
 * else "—".
 */
export function latencyText(node: StoreNode, quality: NodeQualitySummary | undefined, t: (key: string) => string): string {
  if (measuredUnreachable(quality)) return t('node.unreachable');
  const latency = shownLatency(node, quality);
  if (latency === null) return '—';
  return latency === 0 ? '<1 ms' : `${latency} ms`;
}
