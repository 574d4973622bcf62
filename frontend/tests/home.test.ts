import { describe, expect, it } from 'vitest';
import { isPaidPlan } from '../src/layout/Layout';
import { initialAppState, isWindowsPlatform } from '../src/store/appState';
import { nodeStrip, phaseText, recoveryIncomplete } from '../src/screens/HomePage';
import { shownLatency } from '../src/screens/NodesPage';

const ids = (count: number) => Array.from({ length: count }, (_, i) => ({ id: `n${i}` }));

describe('the Home screen', () => {
  it.each([
    ['five or fewer: all', 4, 'n3', 'n0 n1 n2 n3'],
    ['two on each side of the active one', 9, 'n4', 'n2 n3 n4 n5 n6'],
    ['clamped to the first five', 9, 'n1', 'n0 n1 n2 n3 n4'],
    ['clamped to the last five', 9, 'n8', 'n4 n5 n6 n7 n8'],
    ['no active node: the first five', 9, null, 'n0 n1 n2 n3 n4'],
  ])('node strip: %s', (_case, count, active, expected) => {
    expect(nodeStrip(ids(count), active).map((node) => node.id).join(' ')).toBe(expected);
  });

  it.each([
    ['startup network baseline not verified', true],
    ['runtime error route cleanup failed: access denied', true],
    ['WFP cleanup: retry failed', true],
    ['TUN cleanup did not finish', true],
    ['network recovery on disconnect is incomplete', true],
    ['disconnect cleanup failed', true],
    ['system proxy restore failed: registry locked', true],
    ['kernel exited with code 1', false],
    [null, false],
  ])('"%s" means an incomplete recovery: %s', (failure, expected) => {
    expect(recoveryIncomplete(failure)).toBe(expected);
  });

  // The status card after the native side looked after a runtime host that
  // ended: its own sentence once the network came back, the incomplete
  // recovery when it did not, what to do when the prompt that would have
  // given it back was declined, the plain phase otherwise.
  it.each([
    ['off', 'runtime host ended unexpectedly; network restored', null, 'home.runtimeHostEnded'],
    ['off', 'disconnect completed after the runtime host ended', null, 'toggle.off'],
    ['off', 'disconnect completed', null, 'toggle.off'],
    ['error', 'runtime host ended unexpectedly; network recovery incomplete: route-cleanup: busy',
      'runtime host ended unexpectedly; network recovery incomplete: route-cleanup: busy', 'home.networkRecoveryIncomplete'],
    ['connecting', 'runtime host ended unexpectedly; network restored', null, 'runtime.phase.connecting'],
    ['error', 'runtime host ended unexpectedly; network recovery incomplete: failed to launch elevated runtime host: The operation was canceled by the user. (os error 1223)',
      'runtime host ended unexpectedly; network recovery incomplete: failed to launch elevated runtime host: The operation was canceled by the user. (os error 1223)',
      'home.runtimeHostEndedNotRestored'],
    ['error', 'failed to launch elevated runtime host: canceled', 'failed to launch elevated runtime host: canceled',
      'runtime.phase.error'],
  ] as const)('%s after "%s" reads %s', (phase, reason, failure, key) => {
    const state = { ...initialAppState('EN'), runtimeUiPhase: phase, lastTransitionReason: reason, failureReason: failure };
    expect(phaseText(state, (k) => k)).toBe(key);
  });

  it.each([
    ['visitor', false],
    ['free', false],
    ['Free', false],
    ['', false],
    ['VIP Monthly', true],
  ])('plan "%s" is paid: %s', (plan, expected) => {
    expect(isPaidPlan(plan)).toBe(expected);
  });

  it('offers program routing on Windows platforms in any case only', () => {
    expect(['win32', 'Windows', 'WIN64'].map(isWindowsPlatform)).toEqual([true, true, true]);
    expect(['linux', 'darwin', 'unknown'].map(isWindowsPlatform)).toEqual([false, false, false]);
  });

  it('shows a measured round trip before the delay', () => {
    const node = { id: 'a', name: 'a', icon: null, ipStrategy: 'ipv4' as const, delay: 80, valid: true, invalidReason: null, allows: ['free'] };
    expect(shownLatency(node, { nodeId: 'a', score: 1, rttMs: 41.6, failureRate: null, lastErrorClass: null } as never)).toBe(42);
    expect(shownLatency(node, undefined)).toBe(80);
    expect(shownLatency({ ...node, delay: null }, undefined)).toBeNull();
  });
});
