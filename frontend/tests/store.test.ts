import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { appStore, authed, initialAppState, resetAppStoreForTests } from '../src/store/appState';
import {
  buildNode,
  buildNodes,
  buildUser,
  isOpenToUser,
  nodeGroups,
  sessionSignature,
  sessionSummaryOf,
} from '../src/store/records';
import { markForEpoch, startAuthEpoch, storeSessionSummary } from '../src/store/session';
import { applySettingsSnapshot, commitSettings } from '../src/store/settings';
import { fail, installMockIpc, type MockIpc } from './support/mockIpc';

const INVALID = 'link missing';

describe('the user record', () => {
  it.each([
    ['a top-level number becomes decimal text', { uid: 42, id: 7 }, '7'],
    ['top-level fields in their order', { memberId: ' m-1 ', accountId: 'a-1' }, 'm-1'],
    ['empty texts are skipped', { user_id: '  ', userId: 'u-2' }, 'u-2'],
    ['inside user', { user: { uuid: 'x', UID: 9 } }, '9'],
    ['inside account before member', { account: { uid: 'acc' }, member: { id: 'mem' } }, 'acc'],
    ['inside member', { member: { uuid: 'mem-uuid' } }, 'mem-uuid'],
    ['the top-level uuid last', { uuid: 'top-uuid', user: { name: 'n' } }, 'top-uuid'],
    ['objects and booleans are not ids', { id: { a: 1 }, uid: true }, null],
  ])('userId: %s', (_case, data, expected) => {
    expect(buildUser(data, 'account').userId).toBe(expected);
  });

  it('reads the name, group, plan and expiry, and a device session is a visitor', () => {
    const data = { user: { user_name: 'ann' }, email: 'a@b.c', group_name: 'vip', plan_name: 'Gold', expired_at: '1700000000' };
    expect(buildUser(data, 'account')).toEqual({
      userId: null,
      username: 'ann',
      email: 'a@b.c',
      allow: 'vip',
      userType: 'Gold',
      expiredAt: '2023-11-14T22:13:20.000Z',
    });
    expect(buildUser(data, 'device').userType).toBe('visitor');
    expect(buildUser({ group_name: 'vip' }, 'account').userType).toBe('vip');
    expect(buildUser(null, 'account')).toMatchObject({ allow: 'free', userType: 'free', expiredAt: null });
  });

  it.each([0, -5, 'soon', '', null])('no expiry for %j', (value) => {
    expect(buildUser({ expired_at: value }, 'account').expiredAt).toBeNull();
  });
});

describe('the node record', () => {
  it.each([
    [{}, false],
    [{ allow_insecure: true }, true],
    [{ insecure: 0 }, false],
    [{ skipCertVerify: 2 }, true],
    [{ allowInsecure: ' ON ' }, true],
    [{ allow_insecure: 'false', insecure: true }, false],
    [{ allow_insecure: null, skip_cert_verify: 'yes' }, true],
    [{ allow_insecure: 'maybe' }, false],
  ])('allowInsecure of %j is %s', (fields, expected) => {
    expect(buildNode({ name: 'n', url: 'vless://x', ...fields }, INVALID)?.allowInsecure).toBe(expected);
  });

  it.each([
    [{}, 'ipv4'],
    [{ ipStrategy: ' IPv6-Only ' }, 'ipv6'],
    [{ ip_version: 'dual_stack' }, 'auto'],
    [{ enableIpv6: true }, 'auto'],
    [{ ipv6: false }, 'ipv4'],
    [{ ipv6_mode: 0 }, 'ipv4'],
    [{ ipVersion: 6 }, 'auto'],
    [{ ipStrategy: 'disabled', ipv6: true }, 'ipv4'],
    [{ ipStrategy: 'sometimes' }, 'ipv4'],
  ])('ipStrategy of %j is %s', (fields, expected) => {
    expect(buildNode({ name: 'n', url: 'vless://x', ...fields }, INVALID)?.ipStrategy).toBe(expected);
  });

  it('reads the listed fields only and marks a node without a link invalid', () => {
    const node = buildNode(
      { server_name: 'Tokyo 1', url: '  ', groups: ['vip', 3], icon: 'jp', server_host: 'h.example', ua: 'agent', secret: 'x' },
      INVALID,
    );
    expect(node).toEqual({
      id: 'Tokyo 1',
      name: 'Tokyo 1',
      icon: 'jp',
      url: '  ',
      serverHost: 'h.example',
      allowInsecure: false,
      userAgent: 'agent',
      ipStrategy: 'ipv4',
      allows: ['vip', '3'],
      delay: null,
      valid: false,
      invalidReason: INVALID,
    });
  });

  it.each([
    ['an object', { data: [] }],
    ['a text', 'nodes'],
    ['null', null],
  ])('a node list that is %s is empty', (_case, data) => {
    expect(buildNodes(data, INVALID)).toEqual([]);
  });

  it('skips entries that name no node', () => {
    expect(buildNodes([null, 5, {}, { url: 'vless://a' }], INVALID).map((n) => n.id)).toEqual(['vless://a']);
  });

  it.each([
    [[], 'free', true],
    [['free', 'vip'], 'free', true],
    [['vip'], 'vip', true],
    [['vip'], 'free', false],
    [['gold'], 'vip', false],
  ])('a node allowing %j is open to a user of %s: %s', (allows, allow, expected) => {
    expect(isOpenToUser({ allows }, allow)).toBe(expected);
  });

  it('groups nodes allowing "free" apart from all others, in list order', () => {
    const nodes = [{ allows: ['vip'], id: 'a' }, { allows: ['free'], id: 'b' }, { allows: [], id: 'c' }];
    const groups = nodeGroups(nodes);
    expect(groups.free.map((n) => n.id)).toEqual(['b']);
    expect(groups.vip.map((n) => n.id)).toEqual(['a', 'c']);
  });
});

describe('the session summary', () => {
  it.each([
    [{ authFrom: 'account', authFromKey: 'k', sessionAvailable: true, deviceTokenAvailable: false }, 'account|k|1|0'],
    [{ authFrom: 'device', authFromKey: 'd', sessionAvailable: true, deviceTokenAvailable: true }, 'device|d|1|1'],
    [{ authFrom: 'account', authFromKey: 'k', sessionAvailable: false }, ''],
    [{ authFrom: 'admin', authFromKey: 'k', sessionAvailable: true }, ''],
    [{ authFrom: 'account', authFromKey: '', sessionAvailable: true }, ''],
    [{ authFrom: 'account', authFromKey: 'k', sessionAvailable: 'yes' }, ''],
    ['nonsense', ''],
  ])('signature of %j is %j', (summary, expected) => {
    expect(sessionSignature(sessionSummaryOf(summary))).toBe(expected);
  });
});

describe('the application store', () => {
  beforeEach(() => resetAppStoreForTests());

  it('starts from the defaults and tells subscribers each change with the previous state', () => {
    const state = initialAppState('DE');
    expect(state).toMatchObject({
      language: 'DE',
      proxyType: 'tun',
      proxyMode: 'global',
      networkProfile: 'stable',
      nodeQualitySamplingEnabled: true,
      user: { allow: 'free', userType: 'visitor' },
      deviceInfo: { version: '1.1.145', platform: 'win32', deviceId: '' },
      proxyHealth: { socksPort: 22108, httpPort: 22109 },
      connectionIntent: 'idle',
      sidebarOpen: true,
      traffic: { source: 'none', rateState: 'stopped' },
    });
    const seen: Array<[boolean, boolean]> = [];
    const stop = appStore.subscribe((now, before) => seen.push([now.initialized, before.initialized]));
    appStore.set({ initialized: true });
    stop();
    appStore.set({ initialized: false });
    expect(seen).toEqual([[true, false]]);
  });

  it('starting an auth epoch clears its flags, blocks selection during a diagnostics run, and drops stale results', () => {
    appStore.set({ remoteSessionReady: true, remoteDataReady: true, nodeListReady: true, diagnosticRunActive: true });
    const before = appStore.get().authEpoch;
    expect(storeSessionSummary(before, { authFrom: 'account', authFromKey: 'k', sessionAvailable: true })).toBe(true);
    expect(authed()).toBe(true);

    const epoch = startAuthEpoch({ transition: true });
    expect(epoch).toBe(before + 1);
    expect(appStore.get()).toMatchObject({
      remoteSessionReady: false,
      remoteDataReady: false,
      nodeListReady: false,
      authSessionTransitionInProgress: true,
      diagnosticNodeSelectionBlocked: true,
    });
    expect(authed()).toBe(true);

    expect(storeSessionSummary(before, { authFrom: 'device', authFromKey: 'd', sessionAvailable: true })).toBe(false);
    expect(markForEpoch(before, { nodeListReady: true })).toBe(false);
    expect(appStore.get().auth.authFrom).toBe('account');
    expect(markForEpoch(epoch, { remoteDataReady: true })).toBe(true);
    expect(appStore.get()).toMatchObject({ remoteDataReady: true, remoteSessionReady: true });

    startAuthEpoch({ clearSession: true });
    expect(authed()).toBe(false);
    expect(appStore.get().user.userType).toBe('visitor');
  });
});

describe('settings', () => {
  let ipc: MockIpc;
  beforeEach(() => resetAppStoreForTests());
  afterEach(() => ipc?.uninstall());

  it('applies a snapshot field by field and always leaves the kill switch off', () => {
    appStore.set({ killSwitchEnabled: true });
    applySettingsSnapshot({
      revision: 7,
      settings: { language: 'FA', proxyType: 'proxy', proxyMode: 'nope', killSwitchEnabled: true, networkProfile: 'throughput', controlPlaneDirectDomains: ['a.example', 4] },
    });
    expect(appStore.get()).toMatchObject({
      settingsRevision: 7,
      language: 'FA',
      proxyType: 'proxy',
      proxyMode: 'global',
      killSwitchEnabled: false,
      networkProfile: 'throughput',
      controlPlaneDirectDomains: ['a.example'],
    });
  });

  it('chains commits: a second one waits and sends the revision the first left behind', async () => {
    let revision = 3;
    ipc = installMockIpc({
      delayMs: 5,
      answers: {
        commit_settings: (args: unknown) => {
          const { expectedRevision } = args as { expectedRevision: number };
          if (expectedRevision !== revision) throw 'settings revision conflict';
          revision += 1;
          return { revision, settings: { language: 'EN' } };
        },
      },
    });
    appStore.set({ settingsRevision: 3 });
    const first = commitSettings({ limitedMuxEnabled: true });
    const second = commitSettings({ networkProfile: 'throughput' });
    expect(appStore.get().settingsCommitPending).toBe(true);
    await expect(first).resolves.toMatchObject({ revision: 4 });
    await expect(second).resolves.toMatchObject({ revision: 5 });
    expect(ipc.calls.map((c) => (c.args as { expectedRevision: number }).expectedRevision)).toEqual([3, 4]);
    expect(appStore.get()).toMatchObject({ settingsRevision: 5, settingsCommitPending: false });
  });

  it('a failed commit does not stop the next one', async () => {
    let calls = 0;
    ipc = installMockIpc({
      answers: { commit_settings: () => (++calls === 1 ? fail('commit refused') : { revision: 1, settings: {} }) },
    });
    const first = commitSettings({ limitedMuxEnabled: true });
    const second = commitSettings({ limitedMuxEnabled: false });
    await expect(first).rejects.toThrow('commit refused');
    await expect(second).resolves.toMatchObject({ revision: 1 });
    expect(appStore.get().settingsCommitPending).toBe(false);
  });
});
