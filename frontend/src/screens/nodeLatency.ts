// What the Nodes screen shows beside a free node. The node-quality
// measurement (a TCP connect to the node) is what tells a dead node from a
// live one: a node whose every sample failed has no round trip and says so,
// rather than showing the same "—" as a node never measured.
import type { NodeQualitySummary } from '../bridge/contract';
import type { StoreNode } from '../store/appState';

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** The round trip shown for a node: the measured `rttMs`, else its `delay`; null when neither. */
export function shownLatency(node: StoreNode, quality: NodeQualitySummary | undefined): number | null {
  if (quality && finite(quality.rttMs)) return Math.round(quality.rttMs);
  return finite(node.delay) ? Math.round(node.delay) : null;
}

/** Every stored sample of the node failed: no round trip, a failure rate of 1 and an error class. */
export function measuredUnreachable(quality: NodeQualitySummary | undefined): boolean {
  if (!quality || finite(quality.rttMs)) return false;
  const failed = typeof quality.lastErrorClass === 'string' && quality.lastErrorClass !== '';
  return failed && finite(quality.failureRate) && quality.failureRate >= 1;
}

/** The measured round trip, else "node.unreachable" when every measurement failed, else the node's `delay`, else "—". */
export function latencyText(node: StoreNode, quality: NodeQualitySummary | undefined, t: (key: string) => string): string {
  if (measuredUnreachable(quality)) return t('node.unreachable');
  const latency = shownLatency(node, quality);
  return latency === null ? '—' : `${latency} ms`;
}
