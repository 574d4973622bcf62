// The settings mirror: snapshots from `get_settings` and `commit_settings`
// applied field by field, and commits chained one after another, each sent
// with the revision of the last applied snapshot.
import type { SettingsPatch, SettingsSnapshot } from '../bridge/contract';
import { invoke } from '../bridge/ipc';
import { noticeDamagedSettings } from '../flows/notices';
import { isLanguageCode } from '../i18n/languages';
import { appStore, type AppState } from './appState';

type Fields = Record<string, unknown>;

const textList = (value: unknown): string[] | undefined =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : undefined;

/**
 * Applies a settings snapshot to the store. Only well-formed fields are
 * taken. The kill switch is never applied from a snapshot: it stays off.
 */
export function applySettingsSnapshot(snapshot: unknown): void {
  if (snapshot === null || typeof snapshot !== 'object') return;
  const record = snapshot as Partial<SettingsSnapshot> & Fields;
  const settings = (record.settings !== null && typeof record.settings === 'object' ? record.settings : {}) as Fields;
  const change: Partial<AppState> = { killSwitchEnabled: false };
  if (typeof record.revision === 'number' && Number.isSafeInteger(record.revision) && record.revision >= 0) {
    change.settingsRevision = record.revision;
  }
  if (isLanguageCode(settings.language)) change.language = settings.language;
  if (settings.proxyType === 'proxy' || settings.proxyType === 'tun') change.proxyType = settings.proxyType;
  if (settings.proxyMode === 'rule' || settings.proxyMode === 'global') change.proxyMode = settings.proxyMode;
  if (settings.networkProfile === 'stable' || settings.networkProfile === 'throughput') {
    change.networkProfile = settings.networkProfile;
  }
  if (typeof settings.nodeQualitySamplingEnabled === 'boolean') {
    change.nodeQualitySamplingEnabled = settings.nodeQualitySamplingEnabled;
  }
  if (typeof settings.limitedMuxEnabled === 'boolean') change.limitedMuxEnabled = settings.limitedMuxEnabled;
  const domains = textList(settings.controlPlaneDirectDomains);
  if (domains) change.controlPlaneDirectDomains = domains;
  if (Array.isArray(settings.requestRules)) {
    change.requestRules = settings.requestRules.filter(
      (rule): rule is AppState['requestRules'][number] => rule !== null && typeof rule === 'object',
    );
  }
  appStore.set(change);
}

let commitChain: Promise<unknown> = Promise.resolve();
let commitsRunning = 0;

// Settings work under way (commits and the connection changes that end in
// one), the callers waiting for it to end, and the number of commits that
// reached the native side. Every commit moves the runtime intent's revision
// there, so a connect must not use the revision it saw before one.
let changesRunning = 0;
let settledWaiters: Array<() => void> = [];
let commitsDone = 0;

function beginChange(): void {
  changesRunning += 1;
}

function endChange(): void {
  changesRunning -= 1;
  if (changesRunning > 0) return;
  const waiters = settledWaiters;
  settledWaiters = [];
  for (const resolve of waiters) resolve();
}

/** Resolves once no settings commit or connection change runs. */
export function settingsSettled(): Promise<void> {
  if (changesRunning === 0) return Promise.resolve();
  return new Promise((resolve) => settledWaiters.push(resolve));
}

/** How many settings commits have been answered (or failed) so far. */
export function settingsCommitsDone(): number {
  return commitsDone;
}

/** Runs a change that may end in a settings commit; `settingsSettled` waits for it. */
export async function asSettingsChange<T>(work: () => Promise<T>): Promise<T> {
  beginChange();
  try {
    return await work();
  } finally {
    endChange();
  }
}

/**
 * Commits a settings change. A commit started while another runs waits for
 * it, then sends the revision that commit left behind.
 */
export function commitSettings(patch: SettingsPatch): Promise<SettingsSnapshot> {
  commitsRunning += 1;
  beginChange();
  appStore.set({ settingsCommitPending: true });
  const run = async (): Promise<SettingsSnapshot> => {
    const snapshot = await invoke('commit_settings', { expectedRevision: appStore.get().settingsRevision, patch });
    applySettingsSnapshot(snapshot);
    noticeDamagedSettings(snapshot);
    return snapshot;
  };
  const result = commitChain.then(run, run);
  commitChain = result.catch(() => undefined);
  const settle = () => {
    commitsRunning -= 1;
    commitsDone += 1;
    if (commitsRunning === 0) appStore.set({ settingsCommitPending: false });
    endChange();
  };
  result.then(settle, settle);
  return result;
}

/**
 * The settings file changed outside the client: read again once no commit
 * runs, and shown, before a press may use it (the native side connects with
 * what the page was last given). The interface language stays the page's own.
 */
export async function rereadSettings(): Promise<void> {
  await settingsSettled();
  await asSettingsChange(async () => {
    const language = appStore.get().language;
    const snapshot = await invoke('get_settings');
    applySettingsSnapshot(snapshot);
    appStore.set({ language });
    noticeDamagedSettings(snapshot);
  });
}

export function resetSettingsForTests(): void {
  commitChain = Promise.resolve();
  commitsRunning = 0;
  changesRunning = 0;
  settledWaiters = [];
  commitsDone = 0;
}
