import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { commitNodes, preferredNodeId, selectPreferredNode } from '../src/flows/nodes';
import { appStore } from '../src/store/appState';
import { NO_USER } from '../src/store/records';
import { startAuthEpoch } from '../src/store/session';
import { installDesktop, runtimeView, storeNode as node, type Desktop } from './support/desktop';
import { resetPage } from './support/reset';

let desktop: Desktop | null = null;
beforeEach(() => {
  resetPage();
});
afterEach(() => {
  desktop?.uninstall();
  desktop = null;
});


const quality = (nodeId: string, score: number | null, extra: Record<string, unknown> = {}) => ({
  nodeId,
  score,
  rttMs: null,
  failureRate: null,
  lastErrorClass: null,
  ...extra,
});

describe('the preferred node', () => {
  it.each([
    ['the lowest quality score measured with a round trip', [node('a', { delay: 10 }), node('b', { delay: 90 })], { b: quality('b', 5, { rttMs: 40 }), a: quality('a', 50, { rttMs: 12 }) }, null, 'b'],
    ['a score without a measurement does not count: delay decides', [node('a', { delay: 10 }), node('b', { delay: 90 })], { b: quality('b', 1) }, null, 'a'],
    ['a score backed by a failure rate counts', [node('a', { delay: 10 }), node('b')], { b: quality('b', 3, { failureRate: 0.5 }) }, null, 'b'],
    ['a score backed by an error class counts', [node('a', { delay: 10 }), node('b')], { b: quality('b', 3, { lastErrorClass: 'timeout' }) }, null, 'b'],
    ['only delays: the lowest', [node('a', { delay: 300 }), node('b', { delay: 120 }), node('c', { delay: 200 })], {}, null, 'b'],
    ['a node with neither comes last', [node('a'), node('b', { delay: 999 })], {}, null, 'b'],
    ['a delay of 0 is no figure', [node('a', { delay: 0 }), node('b', { delay: 999 })], {}, null, 'b'],
    ['a node failing now comes after every other, unmeasured ones included',
      [node('silent'), node('slow'), node('unknown')],
      { silent: quality('silent', 92.4, { rttMs: 0.1, failureRate: 1 / 13, lastErrorClass: 'timeout', currentErrorClass: 'timeout' }),
        slow: quality('slow', 400, { rttMs: 400 }) }, null, 'slow'],
    ['only failing nodes and one never measured: the unmeasured one',
      [node('silent'), node('unknown')],
      { silent: quality('silent', 1, { rttMs: 0.1, currentErrorClass: 'timeout' }) }, null, 'unknown'],
    ['among failing nodes the lower score',
      [node('x'), node('y')],
      { x: quality('x', 900, { currentErrorClass: 'refused' }), y: quality('y', 600, { currentErrorClass: 'timeout' }) }, null, 'y'],
    ['ties keep list order', [node('a'), node('b')], {}, null, 'a'],
    ['invalid and closed nodes are never chosen', [node('bad', { valid: false, delay: 1 }), node('vip', { allows: ['vip'], delay: 2 }), node('ok', { delay: 500 })], {}, null, 'ok'],
    ['a usable active node is kept', [node('a', { delay: 1 }), node('b', { delay: 500 })], {}, 'b', 'b'],
    ['an invalid active node is replaced', [node('a', { delay: 1 }), node('b', { valid: false })], {}, 'b', 'a'],
    ['an unknown active node is replaced', [node('a', { delay: 1 })], {}, 'gone', 'a'],
    ['nothing usable: none', [node('vip', { allows: ['vip'] })], {}, null, null],
  ])('%s', (_case, nodes, qualities, active, expected) => {
    expect(preferredNodeId({ nodes, activeNodeId: active, nodeQualityById: qualities, user: NO_USER })).toBe(expected);
  });

  it('a VIP user may use VIP nodes', () => {
    const nodes = [node('vip', { allows: ['vip'], delay: 1 }), node('free', { delay: 5 })];
    expect(preferredNodeId({ nodes, activeNodeId: null, nodeQualityById: {}, user: { ...NO_USER, allow: 'vip' } })).toBe('vip');
  });

  it.each([
    ['the connection is off', {}, true],
    ['the connection is on', { runtimeUiPhase: 'connected' }, false],
    ['a connect is asked for', { connectionIntent: 'connecting' }, false],
    ['a diagnostics run owns node selection', { diagnosticRunActive: true }, false],
    ['the selection is blocked for diagnostics', { diagnosticNodeSelectionBlocked: true }, false],
  ])('is selected with select_node only when %s', async (_case, change, selects) => {
    desktop = installDesktop();
    appStore.set({ nodes: [node('a', { delay: 3 })], activeNodeId: null, ...(change as object) });
    await selectPreferredNode();
    expect(desktop.count('select_node')).toBe(selects ? 1 : 0);
    expect(appStore.get().activeNodeId).toBe(selects ? 'a' : null);
  });
});

describe('the node commit', () => {
  it('commits with both epochs and takes the returned nodes as trusted', async () => {
    desktop = installDesktop();
    const epoch = appStore.get().authEpoch;
    expect(await commitNodes(epoch, [{ ...node('a'), url: 'vless://x', serverHost: null, allowInsecure: false, userAgent: null }])).toBe(true);
    expect(desktop.calls.find((call) => call.command === 'apply_nodes')?.args).toMatchObject({ authEpoch: epoch, sessionOperationEpoch: 7 });
    expect(appStore.get().nodes.map((n) => n.id)).toEqual(['a']);
  });

  it('commits nothing for an epoch that passed, before or while the session epoch is read', async () => {
    desktop = installDesktop();
    const epoch = appStore.get().authEpoch;
    startAuthEpoch();
    expect(await commitNodes(epoch, [])).toBe(false);
    const next = appStore.get().authEpoch;
    desktop.answer('get_session_operation_epoch', () => {
      startAuthEpoch();
      return 8;
    });
    expect(await commitNodes(next, [])).toBe(false);
    expect(desktop.count('apply_nodes')).toBe(0);
  });

  it('a refused commit leaves the nodes shown', async () => {
    desktop = installDesktop();
    appStore.set({ nodes: [node('kept')] });
    desktop.answer('apply_nodes', { committed: false, runtimeState: runtimeView({ nodes: [] }) });
    expect(await commitNodes(appStore.get().authEpoch, [])).toBe(false);
    expect(appStore.get().nodes.map((n) => n.id)).toEqual(['kept']);
  });

  it('a committed list still arrives when its view lost the race to an event by revision', async () => {
    desktop = installDesktop();
    appStore.set({ runtimeIntentRevision: 99, runtimeAppliedIntentRevision: 99 });
    expect(await commitNodes(appStore.get().authEpoch, [{ ...node('late'), url: 'vless://x', serverHost: null, allowInsecure: false, userAgent: null }])).toBe(true);
    expect(appStore.get().nodes.map((n) => n.id)).toEqual(['late']);
    expect(appStore.get().runtimeIntentRevision).toBe(99);
  });
});

