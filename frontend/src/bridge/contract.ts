// The typed contract between the page and the native side: every command the
// page calls with its argument keys exactly as sent and the result it reads,
// the records those results carry, and the events the native side pushes.
// Types only: what arrives is untrusted and checked where it is used.

// ---------------------------------------------------------------- records

export type LanguageCode =
  | 'EN' | 'CN' | 'FA' | 'RU' | 'DE' | 'ES' | 'FR' | 'PT'
  | 'JA' | 'TR' | 'VI' | 'MS' | 'AR' | 'ID' | 'HI';

export type ProxyType = 'proxy' | 'tun';
export type ProxyMode = 'rule' | 'global';
export type NetworkProfile = 'stable' | 'throughput';
export type IpStrategy = 'ipv4' | 'ipv6' | 'auto';

/** `authFrom`, `authFromKey` and the two flags the session commands report. */
export interface SessionSummary {
  authFrom: 'account' | 'device' | null;
  authFromKey: string | null;
  sessionAvailable: boolean;
  deviceTokenAvailable: boolean;
}

export interface RequestRule {
  pattern: string;
  action: string;
  enabled: boolean;
  [key: string]: unknown;
}

export interface Settings {
  language: string;
  proxyType: ProxyType;
  proxyMode: ProxyMode;
  killSwitchEnabled: boolean;
  controlPlaneDirectDomains: string[];
  requestRules: RequestRule[];
  networkProfile: NetworkProfile;
  nodeQualitySamplingEnabled: boolean;
  limitedMuxEnabled: boolean;
}

/** The result of `get_settings` and `commit_settings`. */
export interface SettingsSnapshot {
  revision: number;
  settings: Settings;
  /** Once, after an unreadable settings file was kept aside under this path. */
  damagedSettingsKeptAs?: string;
}

/** A commit holds only the changed keys. */
export type SettingsPatch = Partial<Settings>;

export interface SwitchState {
  phase: 'idle' | 'switching' | 'verifying' | 'failed' | 'rolledBack' | string;
  pendingNodeId: string | null;
  attempts: number;
  maxAttempts: number;
  lastSuccessfulNodeId: string | null;
  message: string | null;
  lastError: string | null;
  updatedAt: string | null;
}

export interface ProxyHealth {
  socksPort: number;
  httpPort: number;
  processRunning: boolean;
  portsReady: boolean;
  lastCheckAt: string | null;
}

export interface DeviceInfo {
  version: string;
  platform: string;
  deviceId: string;
  liveChatUrl: string;
}

export interface RuntimeNode {
  id: string;
  name: string;
  icon: string | null;
  ipStrategy: IpStrategy;
  delay: number | null;
  valid: boolean;
  invalidReason: string | null;
  allows: string[];
}

export type RuntimeUiPhase =
  | 'off' | 'connecting' | 'reconnecting' | 'switching' | 'stopping' | 'connected' | 'error';

/** The result of every runtime command and the payload of "runtime-state-updated". */
export interface RuntimeView {
  intentRevision: number;
  appliedIntentRevision: number;
  activeNodeId: string | null;
  proxyStatus: string;
  runtimeStatus: string;
  runtimeUiPhase: RuntimeUiPhase;
  sessionActive: boolean;
  switchState: SwitchState;
  proxyHealth: ProxyHealth;
  deviceInfo: Partial<DeviceInfo>;
  nodes: RuntimeNode[];
  connectionStartedAt: string | null;
  failureReason: string | null;
  lastTransitionAt: string | null;
  lastTransitionReason: string | null;
  networkChangeReason: string | null;
  // Diagnostic details, shown as they come.
  startedAt?: unknown;
  startupTiming?: unknown;
  baseNetwork?: unknown;
  sessionBaseline?: unknown;
  ipv6EgressState?: unknown;
  requestedIpStrategy?: IpStrategy;
  effectiveIpStrategy?: IpStrategy;
  ipStrategyFallbackReason?: string | null;
  dnsState?: Record<string, unknown>;
  protectionPlan?: Record<string, unknown>;
  enforcementState?: Record<string, unknown>;
  coreDialState?: unknown;
  // Read only to notice a change; the settings snapshot is what is applied.
  proxyType?: ProxyType;
  proxyMode?: ProxyMode;
  killSwitchEnabled?: boolean;
  controlPlaneDirectDomains?: string[];
}

/** A node as `apply_nodes` takes it: absent values as null. */
export interface ProxyNode {
  id: string;
  name: string;
  icon: string | null;
  url: string | null;
  serverHost: string | null;
  allowInsecure: boolean;
  userAgent: string | null;
  ipStrategy: IpStrategy;
  allows: string[];
  delay: number | null;
  valid: boolean;
  invalidReason: string | null;
}

export interface TrafficSnapshot {
  downTotal: number;
  upTotal: number;
  downRate: number;
  upRate: number;
  source: string;
  rateState?: string;
  sampleAgeMs?: number;
  failureReason?: string | null;
}

export interface NodeQualityProbeRequest {
  nodes: Array<Pick<ProxyNode, 'id' | 'name' | 'url' | 'serverHost' | 'allows' | 'valid' | 'delay'>>;
  networkProfile: NetworkProfile;
  force: false;
}

export interface NodeQualitySummary {
  nodeId: string;
  score: number | null;
  rttMs: number | null;
  failureRate: number | null;
  lastErrorClass: string | null;
  /** Why the node fails now (its newest measurement, or its last download through it, failed); null when it answers. */
  currentErrorClass?: string | null;
  [key: string]: unknown;
}

export type Ipv6EgressState = Record<string, unknown>;

export type LocalStartupPhase = 'notStarted' | 'preparing' | 'recovering' | 'ready' | 'limited';

export interface LocalStartupEvent {
  stage: string;
  code: string;
  elapsedMs: number;
  [key: string]: unknown;
}

/** The startup report of `get_local_startup_status` and `retry_local_startup`. */
export interface LocalStartupReport {
  schemaVersion: 1;
  appVersion: string;
  phase: LocalStartupPhase;
  workerActive: boolean;
  profileReady: boolean;
  networkFinished: boolean;
  networkRequestsAllowed: boolean;
  canRetry: boolean;
  events: LocalStartupEvent[];
  [key: string]: unknown;
}

export interface StartupRecoveryReport {
  status: string;
  networkRequestsAllowed: boolean;
  baselineFailureReason: string | null;
  [key: string]: unknown;
}

export interface SecurityFinding {
  code: string;
  severity: 'high' | 'warn' | string;
  detail: string;
}

export interface SecurityPosture {
  checked: boolean;
  blocked: boolean;
  findings: SecurityFinding[];
  checkedAt: string | null;
}

/** Cache-clear status: results of the cache-clear commands and the "cache-clear-progress" payload. */
export interface CacheClearStatus {
  operationId: string;
  revision: number;
  generation: number;
  phase: 'restartRequested' | 'waitingExistingHost' | 'settling' | 'completed' | 'failed' | string;
  workerActive: boolean;
  authResetStarted: boolean;
  errorCode: string | null;
  /** The failure's own text, as the native side words it. */
  detail: string | null;
  canRetry: boolean;
  cacheDeferred: boolean;
  clearProgramRouting: boolean;
  programRoutingResetStarted: boolean;
  programRoutingCleared: boolean;
  source: CacheClearSource;
}

export type CacheClearSource = 'settings' | 'security' | 'error' | 'tray';

export interface DeepLink {
  url: string;
  path: string;
  params: Array<[string, string]>;
}

export interface DiagnosticProgressEvent {
  step: string;
  label: string;
  status: string;
  current: number;
  total: number;
  message: string | null;
  at: string;
  /** The catalogue key of the label, null for a label without one. */
  labelKey: string | null;
  /** The catalogue key of the message, null for an error text or a path. */
  messageKey: string | null;
  /** The message's variable part, as the key's `{detail}`. */
  messageArgs: { detail: string } | null;
  /** Present and true when the step's work was skipped, whatever its status says. */
  skipped?: boolean;
}

export interface FullDiagnosticsOptions {
  scope: 'full';
  redaction: 'default' | 'debug';
  allowTemporaryConnection: true;
  timeoutSeconds: 90;
  mediaAbTest: true;
  targetNodeName: null;
}

export interface FullDiagnosticsReport {
  reportPath: string;
  [key: string]: unknown;
}

/** Every field optional: the native side picks the active node and 90 seconds. */
export interface ProxyOnlySelfTestOptions {
  targetNodeId?: string | null;
  targetNodeName?: string | null;
  timeoutSeconds?: number | null;
  fastDownloadUrlLimit?: number | null;
}

/** The self test's document; what the screen reads of it. */
export interface ProxyOnlySelfTestResult {
  status: 'pass' | 'limited' | 'fail';
  /** Why a run was refused before it started ("runtime_active", ...). */
  reason?: string;
  /** With "fail": "system_state_changed" or "proxy_probe_failed". */
  failureReason?: string;
  resultPath?: string;
  [key: string]: unknown;
}

export interface ManualDiagnosticEventInput {
  key: string;
  message: string;
  details: Record<string, unknown>;
  critical: boolean;
}

export interface ManualDiagnosticsState {
  active: boolean;
  eventCount: number;
  activeTestCase: { caseId: string; [key: string]: unknown } | null;
  reportId: string | null;
  startedAt: string | null;
  reportPath: string | null;
}

/** The latest one-click run of the process, as the state query answers it. */
export interface OneClickRunRecord {
  running: boolean;
  /** Its "diagnostic-progress" payloads so far, in order. */
  progress: DiagnosticProgressEvent[];
  /** Once ended with a report: the report as the screen reads it. */
  report: FullDiagnosticsReport | null;
  /** Once ended without one: the text that ended it. */
  error: string | null;
}

export type NativeApiNetworkMode = 'auto' | 'direct' | 'proxy';
export type NativeApiIntent = 'auth' | 'read' | 'write' | 'directRead';

export interface NativeApiRequest {
  method: string;
  url: string;
  params: Record<string, unknown>;
  headers: Record<string, string>;
  networkMode: NativeApiNetworkMode;
  intent: NativeApiIntent;
}

/** The account service's envelope. */
export interface ServiceEnvelope {
  code: number;
  msg: string;
  data: unknown;
}

export interface SessionSyncResult {
  summary: SessionSummary;
  applied: boolean;
  epoch: number;
  unauthorized: boolean;
}

// ------------------------------------------------------- program routing

export type ProgramRuleAction = 'proxy' | 'direct' | 'reject';
export type ProgramMatchKind = 'executablePath' | 'executableDirectory' | 'processName';

export interface ProgramRule {
  id: string;
  enabled: boolean;
  displayName: string;
  titleSource: 'automatic' | 'custom';
  primaryExePath: string | null;
  matchKind: ProgramMatchKind;
  matchValue: string;
  relatedExecutables: string[];
  action: ProgramRuleAction;
}

export interface ProgramRoutingSettings {
  enabled: boolean;
  unmatchedAction: 'proxy' | 'direct';
  rules: ProgramRule[];
}

export interface ProgramRoutingSnapshot {
  revision: number;
  settings: ProgramRoutingSettings;
}

export type ProgramHotPhase =
  | 'enabling' | 'disabling' | 'preloading' | 'updating' | 'readyOff' | 'applied' | 'limited';

export interface ProgramHotState {
  available: boolean;
  instance: string | null;
  phase: ProgramHotPhase;
  desiredEnabled: boolean;
  confirmedEnabled: boolean;
  modeRevision: number;
  confirmedModeRevision: number;
  stateRevision: number;
  controlRevision: number;
  modeError: string | null;
  error: string | null;
  contentReady: boolean;
  contentError: string | null;
  partial: boolean;
  cleanupPending: boolean;
  cleanupState: 'notRequired' | 'pending' | 'working' | 'limited' | 'complete';
  /** Left out when no rebuild runs. */
  ruleRebuild?: { phase: 'pending' | 'rebuilding' | 'limited' | 'complete'; targetRevision: number };
  queuedRevision: number | null;
  /** The active publication's stage number. */
  stage: number | null;
  accepted: { sourceSavedRevision: number } | null;
}

/** The result of `get_program_routing_state` and `set_program_routing_enabled`. */
export interface ProgramRoutingState {
  snapshot: ProgramRoutingSnapshot;
  intentRevision: number;
  appliedIntentRevision: number;
  desiredRunning: boolean;
  sessionActive: boolean;
  actualProxyType: ProxyType | null;
  configuredProxyType: ProxyType;
  runtimeUiPhase: RuntimeUiPhase;
  live: boolean;
  pending: boolean;
  applying: boolean;
  failed: boolean;
  observationLimited: boolean;
  syncError: string | null;
  preloadMissing: boolean;
  supported: boolean;
  receipt: { enabled: boolean; enabledRuleCount: number } | null;
  hot: ProgramHotState | null;
}

export interface ProgramRoutingSaveRequest {
  operationId: string;
  editorSessionId: string;
  localRevision: number;
  expectedSavedRevision: number;
  settings: ProgramRoutingSettings;
  freezeForApply: false;
}

export interface ProgramRoutingSaveResult {
  receipt: { operationId: string; editorSessionId: string; localRevision: number; savedRevision: number };
  snapshot: ProgramRoutingSnapshot;
}

export type ProgramPolicyTarget = Record<string, unknown>;

export interface ProgramCandidate {
  id: string;
  name: string;
  executablePath: string;
  directory: string;
  instances: number;
}

export interface ProgramCandidateList {
  candidates: ProgramCandidate[];
  limited: boolean;
}

export interface ProgramPathInspection {
  directory: string;
  executablePath: string | null;
  availability: 'present' | 'missing' | string;
  executables: string[];
  truncated: boolean;
}

export interface ProgramConnection {
  id: string;
  processPath: string | null;
  network: string;
  inbound: string;
  destination: string;
  destinationPort: string;
  rule: string;
  chains: string[];
  startedAt: string;
}

export interface ProgramConnections {
  sampledAt: string;
  sessionKey: string | null;
  connections: ProgramConnection[];
  limitedReason: string | null;
}

// ------------------------------------------------------- built-in forms

export interface ShellSize { type: 'Logical' | 'Physical'; width: number; height: number }
export interface ShellPosition { type: 'Logical' | 'Physical'; x: number; y: number }
export interface PhysicalSize { width: number; height: number }
export interface PhysicalPosition { x: number; y: number }
export interface ShellMonitor {
  name: string;
  position: PhysicalPosition;
  size: PhysicalSize;
  scaleFactor: number;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
}
export interface SizeConstraints {
  minWidth?: number | null;
  minHeight?: number | null;
  maxWidth?: number | null;
  maxHeight?: number | null;
}

// ---------------------------------------------------------------- commands

type None = undefined;

/** Every command: its arguments (`undefined` for none) and the result the page reads. */
export interface Commands {
  // Session and service.
  perform_api_request: { args: { payload: NativeApiRequest }; result: ServiceEnvelope };
  ensure_startup_recovery_ready: { args: None; result: StartupRecoveryReport };
  get_session_summary: { args: None; result: SessionSummary };
  sync_native_client_session: { args: None; result: SessionSyncResult };
  native_device_login: { args: None; result: SessionSummary };
  native_account_login: {
    args: { username: string | null; email: string | null; password: string };
    result: SessionSummary;
  };
  native_signup: {
    args: { username: string; password: string; email: string | null; inviteCode: string | null };
    result: SessionSummary;
  };
  native_logout: { args: None; result: SessionSummary };
  get_session_operation_epoch: { args: None; result: number };
  fetch_document_content: { args: { url: string }; result: string };

  // Settings, nodes and the connection.
  get_settings: { args: None; result: SettingsSnapshot };
  commit_settings: { args: { expectedRevision: number; patch: SettingsPatch }; result: SettingsSnapshot };
  get_runtime_state: { args: None; result: RuntimeView };
  apply_nodes: {
    args: { authEpoch: number; sessionOperationEpoch: number; nodes: ProxyNode[] };
    result: { committed: boolean; runtimeState: RuntimeView };
  };
  select_node: { args: { nodeId: string; operationId: string }; result: RuntimeView };
  switch_node: { args: { nodeId: string; operationId: string }; result: RuntimeView };
  toggle_runtime: {
    args: { programTarget?: ProgramPolicyTarget; expectedIntentRevision: number } | None;
    result: RuntimeView;
  };
  disconnect_runtime: { args: None; result: RuntimeView };
  get_traffic_snapshot: { args: None; result: TrafficSnapshot };
  probe_node_quality: { args: { request: NodeQualityProbeRequest }; result: { summaries: NodeQualitySummary[] } };
  detect_ipv6_egress: { args: None; result: Ipv6EgressState };
  recover_network: { args: { action: 'clear' }; result: unknown };

  // Shell, windows and start-up.
  cache_clear_uses_coordinator: { args: None; result: boolean };
  get_local_startup_status: { args: { viewNonce: string | null }; result: LocalStartupReport };
  retry_local_startup: { args: None; result: LocalStartupReport };
  export_local_startup_report: { args: None; result: string };
  get_security_posture: { args: None; result: SecurityPosture };
  get_cache_clear_status: { args: None; result: CacheClearStatus | null };
  choose_cache_clear_options: {
    args: { language: string; clearProgramRouting: boolean };
    result: boolean | null;
  };
  clear_cache_and_relaunch: {
    args: { source: CacheClearSource; clearProgramRouting: boolean };
    result: CacheClearStatus | null;
  };
  get_current_deep_links: { args: None; result: DeepLink[] };
  set_program_routing_quit_bridge: { args: { ready: boolean }; result: unknown };
  elevate_and_relaunch_app: { args: None; result: unknown };
  relaunch_app: { args: None; result: unknown };
  quit_app: { args: None; result: unknown };
  minimize_window: { args: None; result: unknown };
  close_window: { args: None; result: unknown };
  close_current_window: { args: None; result: unknown };
  open_external_url: { args: { url: string }; result: unknown };
  open_url_window: {
    args: { id: string; url: string; width: number; height: number; title: string };
    result: unknown;
  };
  close_url_window: { args: { id: string }; result: unknown };

  // Diagnostics.
  run_full_diagnostics: { args: { options: FullDiagnosticsOptions }; result: FullDiagnosticsReport };
  start_manual_diagnostics: { args: None; result: ManualDiagnosticsState };
  stop_manual_diagnostics: { args: None; result: ManualDiagnosticsState };
  get_manual_diagnostics_state: { args: None; result: ManualDiagnosticsState & { oneClickRun: OneClickRunRecord | null } };
  append_manual_diagnostic_event: { args: { event: ManualDiagnosticEventInput }; result: ManualDiagnosticsState };
  open_diagnostic_report: { args: { path: string }; result: unknown };
  run_proxy_only_self_test: { args: { options: ProxyOnlySelfTestOptions }; result: ProxyOnlySelfTestResult };

  // Program routing.
  get_program_routing_state: { args: None; result: ProgramRoutingState };
  save_program_routing: { args: { request: ProgramRoutingSaveRequest }; result: ProgramRoutingSaveResult };
  query_program_routing_save: { args: { operationId: string }; result: ProgramRoutingSaveResult | null };
  freeze_program_routing_target: {
    args: { savedRevision: number; settings: ProgramRoutingSettings; operationId: string };
    result: ProgramPolicyTarget;
  };
  set_program_routing_enabled: {
    args: { enabled: boolean; expectedIntentRevision: number; requiredSavedRevision?: number };
    result: ProgramRoutingState;
  };
  retry_program_routing: { args: None; result: ProgramRoutingState };
  list_running_programs: { args: None; result: ProgramCandidateList };
  list_related_programs: { args: { selectedPaths: string[] }; result: ProgramCandidateList };
  inspect_program_path: { args: { path: string }; result: ProgramPathInspection };
  get_program_icon: { args: { path: string }; result: string | null };
  choose_program_path: {
    args: { directory: boolean; title: string; initialDirectory: string | null };
    result: string | null;
  };
  confirm_program_routing: { args: { title: string; message: string }; result: boolean };
  get_program_connections: { args: None; result: ProgramConnections };

  // The shell's built-ins, called through the same invoke.
  'plugin:event|listen': { args: { event: string }; result: number };
  'plugin:event|unlisten': { args: { event: string; eventId: number }; result: null };
  'plugin:window|scale_factor': { args: None; result: number };
  'plugin:window|inner_size': { args: None; result: PhysicalSize };
  'plugin:window|outer_size': { args: None; result: PhysicalSize };
  'plugin:window|inner_position': { args: None; result: PhysicalPosition };
  'plugin:window|outer_position': { args: None; result: PhysicalPosition };
  'plugin:window|current_monitor': { args: None; result: ShellMonitor | null };
  'plugin:window|primary_monitor': { args: None; result: ShellMonitor | null };
  'plugin:window|available_monitors': { args: None; result: ShellMonitor[] };
  'plugin:window|is_visible': { args: None; result: boolean };
  'plugin:window|is_minimized': { args: None; result: boolean };
  'plugin:window|is_focused': { args: None; result: boolean };
  'plugin:window|title': { args: None; result: string };
  'plugin:window|set_size': { args: { value: ShellSize }; result: null };
  'plugin:window|set_min_size': { args: { value: ShellSize | null }; result: null };
  'plugin:window|set_max_size': { args: { value: ShellSize | null }; result: null };
  'plugin:window|set_position': { args: { value: ShellPosition }; result: null };
  'plugin:window|set_resizable': { args: { value: boolean }; result: null };
  'plugin:window|set_size_constraints': { args: { value: SizeConstraints }; result: null };
  'plugin:window|start_dragging': { args: None; result: null };
  'plugin:window|start_resize_dragging': { args: { value: string }; result: null };
}

export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]['args'];
export type CommandResult<C extends CommandName> = Commands[C]['result'];

/** The argument list of `invoke`: none, optional or required as the command has them. */
export type InvokeArgs<C extends CommandName> = [CommandArgs<C>] extends [undefined]
  ? []
  : undefined extends CommandArgs<C>
    ? [args?: Exclude<CommandArgs<C>, undefined>]
    : [args: CommandArgs<C>];

// ---------------------------------------------------------------- events

export interface Events {
  'runtime-state-updated': RuntimeView;
  /** The elevated side set aside a runtime state file another program wrote; how many since the window started. */
  'runtime-state-refused': number;
  /** True while the native side cannot read the runtime's state (sent at each look that cannot), false once it can again. */
  'runtime-state-unreadable': boolean;
  /** Another program rewrote the settings file; the page reads it again (its revision). */
  'settings-changed': number;
  'deep-link-opened': DeepLink[];
  'external-window-closed': string;
  'cache-clear-progress': CacheClearStatus;
  'program-routing-quit-requested': { action: string };
  'diagnostic-progress': DiagnosticProgressEvent;
}

export type EventName = keyof Events;
