// A desktop the page boots against: the mock bridge answering every command
// of the start-up roads as a healthy native side would, over a small account
// service (its envelopes by path). Tests replace single answers.
import type { StoreNode } from '../../src/store/appState';
import { fail, installMockIpc, type MockIpc } from './mockIpc';

export { fail };

export const DEVICE = { authFrom: 'device', authFromKey: 'dev-1', sessionAvailable: true, deviceTokenAvailable: true };
export const ACCOUNT = { authFrom: 'account', authFromKey: 'alice', sessionAvailable: true, deviceTokenAvailable: true };
export const NO_SESSION = { authFrom: null, authFromKey: null, sessionAvailable: false, deviceTokenAvailable: false };
export const READY = { status: 'Clean', networkRequestsAllowed: true, baselineFailureReason: null };

export const SERVICE_NODES = [
  { name: 'Tokyo', url: 'vless://a@tokyo.example:443', groups: ['free'] },
  { name: 'Paris', url: 'vless://b@paris.example:443', groups: ['free'], ipStrategy: 'auto' },
  { name: 'Vault', url: 'vless://c@vault.example:443', groups: ['vip'] },
];

export function runtimeView(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    intentRevision: 1,
    appliedIntentRevision: 1,
    activeNodeId: null,
    proxyStatus: 'off',
    runtimeStatus: 'off',
    runtimeUiPhase: 'off',
    sessionActive: false,
    switchState: { phase: 'idle', pendingNodeId: null, attempts: 0, maxAttempts: 0, lastSuccessfulNodeId: null, message: null, lastError: null, updatedAt: null },
    proxyHealth: { socksPort: 22108, httpPort: 22109, processRunning: false, portsReady: false, lastCheckAt: null },
    deviceInfo: { version: '1.1.145', platform: 'win32', deviceId: 'dev-1', liveChatUrl: 'https://chat.example/' },
    nodes: [],
    connectionStartedAt: null,
    failureReason: null,
    lastTransitionAt: '2026-12-18T10:00:00Z',
    lastTransitionReason: null,
    networkChangeReason: null,
    ...overrides,
  };
}

export interface Desktop extends MockIpc {
  /** The service paths called through perform_api_request, in order. */
  servicePaths(): string[];
  count(command: string): number;
}

type ServiceAnswer = unknown | ((params: Record<string, unknown>) => unknown);

export function installDesktop(options: { session?: unknown; service?: Record<string, ServiceAnswer> } = {}): Desktop {
  let session: unknown = options.session ?? NO_SESSION;
  let activeNodeId: string | null = null;
  let nodes: unknown[] = [];
  let revision = 1;
  const service: Record<string, ServiceAnswer> = {
    '/miniapi/user/info': { code: 200, msg: '', data: { id: 42, username: 'alice', group_name: 'free', plan_name: 'Free' } },
    '/miniapi/client/appSubscribe': { code: 200, msg: '', data: SERVICE_NODES },
    '/miniapi/passport/auth/protocol': { code: 200, msg: '', data: { 'en-US': { privacy_policy: 'p', user_policy: 'u', tg_url: 't' } } },
    ...options.service,
  };
  const view = () => runtimeView({ intentRevision: revision, appliedIntentRevision: revision, activeNodeId, nodes });
  const ipc = installMockIpc({
    answers: {
      cache_clear_uses_coordinator: false,
      get_security_posture: { checked: true, blocked: false, findings: [], checkedAt: null },
      get_settings: { revision: 3, settings: { language: 'EN', proxyType: 'tun', proxyMode: 'rule', killSwitchEnabled: true, controlPlaneDirectDomains: [], requestRules: [], networkProfile: 'stable', nodeQualitySamplingEnabled: true, limitedMuxEnabled: false } },
      commit_settings: (args: unknown) => {
        const { patch } = args as { patch: Record<string, unknown> };
        return { revision: 4, settings: { language: 'EN', ...patch } };
      },
      get_runtime_state: () => view(),
      get_session_summary: () => session,
      native_device_login: () => {
        session = DEVICE;
        return DEVICE;
      },
      sync_native_client_session: () => ({ summary: session, applied: true, epoch: 1, unauthorized: false }),
      ensure_startup_recovery_ready: READY,
      perform_api_request: (args: unknown) => {
        const { payload } = args as { payload: { url: string; params: Record<string, unknown> } };
        const answer = service[payload.url];
        if (answer === undefined) return { code: 404, msg: 'Not Found' };
        return typeof answer === 'function' ? (answer as (p: Record<string, unknown>) => unknown)(payload.params) : answer;
      },
      get_session_operation_epoch: 7,
      apply_nodes: (args: unknown) => {
        nodes = (args as { nodes: unknown[] }).nodes;
        revision += 1;
        return { committed: true, runtimeState: view() };
      },
      select_node: (args: unknown) => {
        activeNodeId = (args as { nodeId: string }).nodeId;
        revision += 1;
        return view();
      },
      detect_ipv6_egress: { state: 'available' },
    },
  });
  return {
    ...ipc,
    servicePaths: () =>
      ipc.calls.filter((call) => call.command === 'perform_api_request').map((call) => (call.args as { payload: { url: string } }).payload.url),
    count: (command) => ipc.calls.filter((call) => call.command === command).length,
  };
}

/** A node as the store holds it: valid, free, no delay, unless changed. */
export function storeNode(id: string, change: Partial<StoreNode> = {}): StoreNode {
  return { id, name: id, icon: null, ipStrategy: 'ipv4', delay: null, valid: true, invalidReason: null, allows: ['free'], ...change };
}
