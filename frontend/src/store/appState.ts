// The application store: one state object read by every screen, with the
// defaults the page starts from. Flows change it only through the functions
// of this folder, so that the auth epoch rules hold everywhere.
import type {
  DeviceInfo,
  IpStrategy,
  LanguageCode,
  NetworkProfile,
  NodeQualitySummary,
  ProxyHealth,
  ProxyMode,
  ProxyNode,
  ProxyType,
  RequestRule,
  RuntimeUiPhase,
  SecurityPosture,
  SessionSummary,
  SwitchState,
} from '../bridge/contract';
import { createStore, type Store } from './observable';
import { NO_SESSION, NO_USER, isAuthed, type UserRecord } from './records';

/** The version this page was built as; `deviceInfo.version` replaces it when a runtime view names one. */
export const BUILD_VERSION = '1.1.145';

/** A node as the store holds it: runtime views carry fewer fields than the service's list. */
export type StoreNode = Pick<ProxyNode, 'id' | 'name' | 'icon' | 'ipStrategy' | 'delay' | 'valid' | 'invalidReason' | 'allows'> &
  Partial<Pick<ProxyNode, 'url' | 'serverHost' | 'allowInsecure' | 'userAgent'>>;

export type NoticeKind = 'error' | 'info' | 'success';

export interface Notice {
  id: number;
  kind: NoticeKind;
  text: string;
  /** The auth epoch the notice belongs to; null for a system notice. */
  authEpoch: number | null;
}

export interface AppState {
  // start-up
  initialized: boolean;
  nodeListReady: boolean;
  securityPosture: SecurityPosture | null;
  securityBlocked: boolean;
  elevationState: { checked: boolean; elevated: boolean };
  // settings mirror
  settingsRevision: number;
  language: LanguageCode;
  proxyType: ProxyType;
  proxyMode: ProxyMode;
  killSwitchEnabled: boolean;
  networkProfile: NetworkProfile;
  nodeQualitySamplingEnabled: boolean;
  limitedMuxEnabled: boolean;
  requestRules: RequestRule[];
  controlPlaneDirectDomains: string[];
  settingsCommitPending: boolean;
  // session
  authEpoch: number;
  auth: SessionSummary;
  remoteSessionReady: boolean;
  remoteDataReady: boolean;
  authRefreshInProgress: boolean;
  authSessionTransitionInProgress: boolean;
  user: UserRecord;
  policy: { privacy: string; user: string; tg: string };
  // device
  deviceInfo: DeviceInfo;
  // nodes and runtime
  nodes: StoreNode[];
  activeNodeId: string | null;
  nodeQualityById: Record<string, NodeQualitySummary>;
  proxyStatus: string;
  runtimeStatus: string;
  runtimeUiPhase: RuntimeUiPhase;
  /** The connection type of the runtime (its view's), which may differ from the settings' while it runs. */
  runtimeProxyType: ProxyType | null;
  connectionIntent: 'idle' | 'connecting' | 'disconnecting';
  runtimeIntentRevision: number;
  runtimeAppliedIntentRevision: number;
  switchState: SwitchState;
  proxyHealth: ProxyHealth;
  connectionStartedAt: number | null;
  /** The runtime's own session flag (traffic is sampled only while it is set). */
  sessionActive: boolean;
  failureReason: string | null;
  lastTransitionAt: string | null;
  lastTransitionReason: string | null;
  networkChangeReason: string | null;
  startedAt: unknown;
  startupTiming: unknown;
  baseNetwork: unknown;
  sessionBaseline: unknown;
  ipv6EgressState: unknown;
  requestedIpStrategy: IpStrategy;
  effectiveIpStrategy: IpStrategy;
  ipStrategyFallbackReason: string | null;
  dnsState: Record<string, unknown>;
  protectionPlan: Record<string, unknown>;
  enforcementState: Record<string, unknown>;
  coreDialState: unknown;
  // traffic
  traffic: { down: number; up: number; downTotal: number; upTotal: number; source: string; rateState: string };
  // interface
  notice: Notice | null;
  loadingOverlay: { visible: boolean; message: string; owner: string | null };
  documentViewer: { visible: boolean; title: string; url: string; html: string };
  sidebarOpen: boolean;
  homeNoticeShown: boolean;
  /** Why the last load of the user or the node list from the service failed (its text); null after a full load. */
  serviceFailure: string | null;
  /** The system's own words for that failure, when the text above says it in other words. */
  serviceFailureDetail: string | null;
  versionInfo: {
    current: string;
    server: string | null;
    latest: boolean;
    force: boolean;
    url: string | null;
    checkedAt: string | null;
    checkFailed: boolean;
    lastError: string | null;
    dismissedVersion: string | null;
  };
  deepLink: unknown;
  diagnosticsUnlocked: boolean;
  diagnosticRunActive: boolean;
  diagnosticNodeSelectionBlocked: boolean;
  /** The native side cannot read the runtime's state right now: what the page shows of it may be out of date. */
  runtimeStateUnreadable: boolean;
}

export const IDLE_SWITCH_STATE: SwitchState = Object.freeze({
  phase: 'idle',
  pendingNodeId: null,
  attempts: 0,
  maxAttempts: 0,
  lastSuccessfulNodeId: null,
  message: null,
  lastError: null,
  updatedAt: null,
});

export function initialAppState(language: LanguageCode): AppState {
  return {
    initialized: false,
    nodeListReady: false,
    securityPosture: null,
    securityBlocked: false,
    elevationState: { checked: false, elevated: false },
    settingsRevision: 0,
    language,
    proxyType: 'tun',
    proxyMode: 'global',
    killSwitchEnabled: false,
    networkProfile: 'stable',
    nodeQualitySamplingEnabled: true,
    limitedMuxEnabled: false,
    requestRules: [],
    controlPlaneDirectDomains: [],
    settingsCommitPending: false,
    authEpoch: 0,
    auth: NO_SESSION,
    remoteSessionReady: false,
    remoteDataReady: false,
    authRefreshInProgress: false,
    authSessionTransitionInProgress: false,
    user: NO_USER,
    policy: { privacy: '', user: '', tg: '' },
    // The live-chat address arrives with the runtime view's device fields.
    deviceInfo: { version: BUILD_VERSION, platform: 'win32', deviceId: '', liveChatUrl: '' },
    nodes: [],
    activeNodeId: null,
    nodeQualityById: {},
    proxyStatus: 'off',
    runtimeStatus: 'off',
    runtimeUiPhase: 'off',
    runtimeProxyType: null,
    connectionIntent: 'idle',
    runtimeIntentRevision: 0,
    runtimeAppliedIntentRevision: 0,
    switchState: IDLE_SWITCH_STATE,
    proxyHealth: { socksPort: 22108, httpPort: 22109, processRunning: false, portsReady: false, lastCheckAt: null },
    connectionStartedAt: null,
    sessionActive: false,
    failureReason: null,
    lastTransitionAt: null,
    lastTransitionReason: null,
    networkChangeReason: null,
    startedAt: null,
    startupTiming: null,
    baseNetwork: null,
    sessionBaseline: null,
    ipv6EgressState: null,
    requestedIpStrategy: 'ipv4',
    effectiveIpStrategy: 'ipv4',
    ipStrategyFallbackReason: null,
    dnsState: {},
    protectionPlan: {},
    enforcementState: {},
    coreDialState: null,
    traffic: { down: 0, up: 0, downTotal: 0, upTotal: 0, source: 'none', rateState: 'stopped' },
    notice: null,
    loadingOverlay: { visible: false, message: '', owner: null },
    documentViewer: { visible: false, title: '', url: '', html: '' },
    sidebarOpen: true,
    homeNoticeShown: false,
    serviceFailure: null,
    serviceFailureDetail: null,
    versionInfo: {
      current: BUILD_VERSION,
      server: null,
      latest: true,
      force: false,
      url: null,
      checkedAt: null,
      checkFailed: false,
      lastError: null,
      dismissedVersion: null,
    },
    deepLink: null,
    diagnosticsUnlocked: false,
    diagnosticRunActive: false,
    diagnosticNodeSelectionBlocked: false,
    runtimeStateUnreadable: false,
  };
}

/** The page's one application store (English until page start picks the language). */
export const appStore: Store<AppState> = createStore(initialAppState('EN'));

/** For tests: the store back to its defaults. */
export function resetAppStoreForTests(language: LanguageCode = 'EN'): void {
  appStore.set(initialAppState(language));
}

/** Signed in: a session with a source and a key that the native side still holds. */
export function authed(state: Pick<AppState, 'auth'> = appStore.get()): boolean {
  return isAuthed(state.auth);
}

/** Whether the switching overlay shows, and its text. */
export function switchingOf(state: Pick<AppState, 'switchState'>): { isSwitchingNode: boolean; switchingText: string | null } {
  const switching = state.switchState.phase === 'switching' || state.switchState.phase === 'verifying';
  return { isSwitchingNode: switching, switchingText: switching ? state.switchState.message : null };
}

/** Program routing exists only on Windows: the platform "win32", "windows" or "win64", any case. */
export function isWindowsPlatform(platform: string): boolean {
  return ['win32', 'windows', 'win64'].includes(platform.toLowerCase());
}
