// The bootstrap, once per page load when the gate has opened: the security
// posture first (a blocked one stops everything), then settings, runtime
// state and session at once, the interface, and in the background the update
// check, the kept language, the policy texts and the first node list.
import type { SecurityFinding, SecurityPosture } from '../bridge/contract';
import { invoke, isDesktop } from '../bridge/ipc';
import { markTiming } from '../bridge/timing';
import { errorMessageOf, isLanguageCode, safeLocalStorage, setLanguage, storedLanguage } from '../i18n';
import { appStore } from '../store/appState';
import { storeSessionSummary } from '../store/session';
import { applySettingsSnapshot, commitSettings } from '../store/settings';
import { flowHooks } from './hooks';
import { noticeDamagedSettings, showError } from './notices';
import { applyRuntimeView } from './runtimeView';
import { loadInitialNodeList, loadPolicy, readSessionSummary } from './sessionFlows';

export const REQUIRED_STATE_UNAVAILABLE = 'bootstrap_required_state_unavailable';

/** The security posture read field by field; a record that is not one fails. */
export function securityPostureOf(value: unknown): SecurityPosture {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) throw new Error('security posture unreadable');
  const record = value as Record<string, unknown>;
  if (typeof record.blocked !== 'boolean') throw new Error('security posture unreadable');
  const findings: SecurityFinding[] = [];
  for (const entry of Array.isArray(record.findings) ? record.findings : []) {
    if (entry === null || typeof entry !== 'object') continue;
    const finding = entry as Record<string, unknown>;
    findings.push({
      code: typeof finding.code === 'string' ? finding.code : '',
      severity: typeof finding.severity === 'string' ? finding.severity : '',
      detail: typeof finding.detail === 'string' ? finding.detail : '',
    });
  }
  return {
    checked: record.checked === true,
    blocked: record.blocked,
    findings,
    checkedAt: typeof record.checkedAt === 'string' ? record.checkedAt : null,
  };
}

async function readPosture(): Promise<SecurityPosture> {
  if (!isDesktop()) return { checked: true, blocked: false, findings: [], checkedAt: null };
  return securityPostureOf(await invoke('get_security_posture'));
}

function blockWith(error: unknown): void {
  appStore.set({
    securityPosture: {
      checked: true,
      blocked: true,
      findings: [{ code: REQUIRED_STATE_UNAVAILABLE, severity: 'high', detail: errorMessageOf(error) }],
      checkedAt: new Date().toISOString(),
    },
    securityBlocked: true,
    nodes: [],
    nodeListReady: true,
  });
}

export interface BootstrapResult {
  /** The interface was shown (not blocked). */
  initialized: boolean;
  /** The first node list, running in the background: the re-sync key it settled, if any. */
  nodeList: Promise<string | null>;
  /** The background step (update check, language, policy). */
  background: Promise<void>;
}

const NOTHING: BootstrapResult = { initialized: false, nodeList: Promise.resolve(null), background: Promise.resolve() };

export async function bootstrap(): Promise<BootstrapResult> {
  appStore.set({ initialized: false, nodeListReady: false });

  let posture: SecurityPosture;
  try {
    posture = await readPosture();
  } catch (error) {
    blockWith(error);
    showError(error);
    return NOTHING;
  }
  appStore.set({ securityPosture: posture, securityBlocked: posture.blocked });
  if (posture.blocked) {
    appStore.set({ nodes: [], nodeListReady: true });
    return NOTHING;
  }

  const epoch = appStore.get().authEpoch;
  const [settings, runtime, session] = await Promise.allSettled([
    isDesktop() ? invoke('get_settings') : Promise.resolve(null),
    isDesktop() ? invoke('get_runtime_state') : Promise.resolve(null),
    readSessionSummary(),
  ]);
  let keptLanguage: string | null = null;
  if (settings.status === 'fulfilled' && settings.value !== null) {
    applySettingsSnapshot(settings.value);
    const cached = storedLanguage(safeLocalStorage());
    const snapshotLanguage = appStore.get().language;
    if (cached !== null && cached !== snapshotLanguage) {
      keptLanguage = cached;
      appStore.set({ language: cached });
    } else {
      void setLanguage(snapshotLanguage).catch(() => undefined);
    }
    noticeDamagedSettings(settings.value);
  } else if (settings.status === 'rejected') {
    showError(settings.reason);
  }
  if (runtime.status === 'fulfilled' && runtime.value !== null) {
    const view = runtime.value as { nodes?: unknown };
    applyRuntimeView(view, { epoch, trustedNodes: Array.isArray(view.nodes) && view.nodes.length > 0 });
  } else if (runtime.status === 'rejected') {
    showError(runtime.reason);
  }
  if (session.status === 'fulfilled') storeSessionSummary(epoch, session.value);
  else showError(session.reason);

  appStore.set({ initialized: true });
  markTiming('bootstrap:shown');
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => markTiming('bootstrap:frame'));

  const hooks = flowHooks();
  const background = Promise.allSettled([
    hooks.checkForUpdate(),
    keptLanguage !== null && isLanguageCode(keptLanguage) ? commitSettings({ language: keptLanguage }).then(() => undefined) : null,
    loadPolicy(),
  ]).then(() => undefined);
  const nodeList = loadInitialNodeList();
  return { initialized: true, nodeList, background };
}
