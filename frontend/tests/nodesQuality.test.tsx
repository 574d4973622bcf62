import { describe, expect, it } from 'vitest';
import { ENGLISH_PACK } from '../src/i18n';
import NodesPage from '../src/screens/NodesPage';
import { appStore, type StoreNode } from '../src/store/appState';
import { installMockIpc } from './support/mockIpc';
import { resetPage } from './support/reset';
import { screenRoot } from './support/screen';

const screen = screenRoot();
const node = (id: string, delay: number | null = null): StoreNode => ({
  id, name: id, icon: null, ipStrategy: 'ipv4', delay, valid: true, invalidReason: null, allows: ['free'],
});
const summary = (
  nodeId: string, rttMs: number | null, failureRate: number, lastErrorClass: string | null, currentErrorClass?: string | null,
) => ({
  nodeId, rttMs, failureRate, lastErrorClass, score: 1, sampleCount: 3, lossRate: null, bandwidthHintMbps: null, lastSampledAt: null,
  ...(currentErrorClass === undefined ? {} : { currentErrorClass }),
});

describe('the Nodes screen shows what the node-quality measurement found', () => {
  it('a node whose every connect failed reads "unreachable", apart from a node never measured', async () => {
    resetPage();
    // What the measurement answers per node, and what the row then shows.
    const rows: ReadonlyArray<[StoreNode, ReturnType<typeof summary> | null, string]> = [
      [node('dead', 90), summary('dead', null, 1, 'refused'), ENGLISH_PACK['node.unreachable']!],
      [node('live'), summary('live', 41.6, 0, null), '42 ms'],
      [node('flaky'), summary('flaky', 120, 0.5, 'timeout'), '120 ms'],
      [node('recovered'), summary('recovered', 120, 0.5, 'timeout', null), '120 ms'],
      // A silent node: its server takes a TCP connect in 0.1 ms, and the
      // download through it timed out; the connect is no delay of the node.
      [node('silent'), summary('silent', 0.1, 1 / 12, 'timeout', 'timeout'), ENGLISH_PACK['node.unreachable']!],
      // Its newest connect failed after earlier ones that did not.
      [node('failing', 40), summary('failing', 30, 0.5, 'refused', 'refused'), ENGLISH_PACK['node.unreachable']!],
      [node('loopback'), summary('loopback', 0.2, 0, null, null), '<1 ms'],
      // The node list's 0 is no figure.
      [node('zero', 0), null, '—'],
      [node('delayed', 80), null, '80 ms'],
      [node('unknown'), null, '—'],
    ];
    const ipc = installMockIpc({
      answers: { probe_node_quality: { enabled: true, summaries: rows.flatMap(([, measured]) => (measured ? [measured] : [])) } },
    });
    appStore.set({ nodes: rows.map(([n]) => n), nodeListReady: true, nodeQualitySamplingEnabled: true });
    screen.show(<NodesPage titleKey="route.nodes" />);
    await screen.settle();
    expect(ipc.commands()).toContain('probe_node_quality');
    const shown = Array.from(screen.root.querySelectorAll('.node-row')).map((row) => [
      row.querySelector('.node-name')?.textContent,
      row.querySelector('.node-latency')?.textContent,
      row.querySelector('.node-latency')?.classList.contains('unreachable'),
    ]);
    expect(shown).toEqual(rows.map(([n, , text]) => [n.id, text, text === ENGLISH_PACK['node.unreachable']]));
    // A figure is laid out left to right whatever the page's direction ("<1 ms" keeps its sign).
    const loopback = Array.from(screen.root.querySelectorAll('.node-row')).find((row) => row.querySelector('.node-name')?.textContent === 'loopback');
    expect(loopback?.querySelector('.node-latency')?.getAttribute('dir')).toBe('ltr');
    ipc.uninstall();
  });
});
