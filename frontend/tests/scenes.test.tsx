import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setFlowHooks } from '../src/flows/hooks';
import { SKELETON_REMOVE_MS, WATCHER_WAIT_MS, fadeSkeleton, installWebGuard, startPage } from '../src/flows/pageStart';
import { gateStore } from '../src/flows/startupGate';
import { ENGLISH_PACK } from '../src/i18n';
import { ErrorBoundary } from '../src/scenes/ErrorBoundary';
import { SecurityBlockScene } from '../src/scenes/SecurityBlockScene';
import { StartupGateScene } from '../src/scenes/StartupGateScene';
import { appStore } from '../src/store/appState';
import { installMockIpc, type MockIpc } from './support/mockIpc';
import { resetPage } from './support/reset';

let root: HTMLElement;
let ipc: MockIpc | null = null;
beforeEach(() => {
  resetPage();
  root = document.createElement('div');
  document.body.append(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
  ipc?.uninstall();
  ipc = null;
  vi.useRealTimers();
});

const text = (key: string) => ENGLISH_PACK[key]!;

describe('the scenes', () => {
  it('the security block shows each finding as text with its severity, and asks for a cache clear from "security"', async () => {
    const sources: string[] = [];
    setFlowHooks({ requestCacheClear: async (source) => void sources.push(source) });
    appStore.set({
      securityBlocked: true,
      securityPosture: {
        checked: true,
        blocked: true,
        checkedAt: null,
        findings: [
          { code: 'unsigned_binary', severity: 'high', detail: '<b>not markup</b>' },
          { code: 'odd_acl', severity: 'warn', detail: '' },
          { code: 'note', severity: 'other', detail: 'x' },
        ],
      },
    });
    act(() => render(<SecurityBlockScene />, root));
    expect(root.querySelector('h2')?.textContent).toBe(text('startup.securityTitle'));
    const findings = [...root.querySelectorAll('.finding')].map((item) => item.querySelector('.finding-severity')?.textContent);
    expect(findings).toEqual([text('startup.securitySeverity.high'), text('startup.securitySeverity.warn'), text('startup.securitySeverity.info')]);
    expect(root.querySelector('b')).toBeNull();
    expect(root.textContent).toContain('<b>not markup</b>');
    expect(root.textContent).toContain(text('startup.securityDetailUnavailable'));
    const clear = [...root.querySelectorAll('button')].find((button) => button.textContent === text('startup.clearCacheRestart'))!;
    await act(async () => clear.click());
    expect(sources).toEqual(['security']);
  });

  it('the recovery panel retries only when the report allows, exports, and shows why there is no report', async () => {
    ipc = installMockIpc({ answers: { export_local_startup_report: 'C:\\Users\\u\\report.json', retry_local_startup: 'not a report' } });
    gateStore.set({ panel: true, observationFailed: true });
    act(() => render(<StartupGateScene />, root));
    expect(root.textContent).toContain(text('startup.localRecoveryWaiting'));
    expect(root.querySelector('pre')?.textContent).toBe('startup_observation_limited');
    const [retry, exporter] = [...root.querySelectorAll('.panel-actions button')] as HTMLButtonElement[];
    expect(retry!.disabled).toBe(true);
    await act(async () => {
      exporter!.click();
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(root.querySelector('.panel-result')?.textContent).toBe('C:\\Users\\u\\report.json');
    act(() =>
      gateStore.set({
        observationFailed: false,
        report: { schemaVersion: 1, appVersion: '1', phase: 'limited', workerActive: false, profileReady: true, networkFinished: true, networkRequestsAllowed: false, canRetry: true, events: [] },
      }),
    );
    expect(root.textContent).toContain(text('startup.localRecoveryLimited'));
    expect(JSON.parse(root.querySelector('pre')!.textContent!)).toMatchObject({ phase: 'limited' });
    expect(((root.querySelector('.panel-actions button') as HTMLButtonElement).disabled)).toBe(false);
  });

  it('the error boundary shows the failure with reload and a cache clear from "error"', async () => {
    const sources: string[] = [];
    setFlowHooks({ requestCacheClear: async (source) => void sources.push(source) });
    const Broken = () => {
      throw new Error('screen exploded');
    };
    act(() =>
      render(
        <ErrorBoundary>
          <Broken />
        </ErrorBoundary>,
        root,
      ),
    );
    expect(root.querySelector('h2')?.textContent).toBe(text('startup.errorTitle'));
    expect(root.textContent).toContain(text('startup.errorDescription'));
    expect(root.querySelector('.panel-error')?.textContent).toBe('screen exploded');
    const clear = [...root.querySelectorAll('button')].find((button) => button.textContent === text('startup.clearCacheRestart'))!;
    await act(async () => clear.click());
    expect(sources).toEqual(['error']);
  });
});

describe('page start', () => {
  it('installs the web guard once per document: no context menu, no developer tools keys', () => {
    const target = new EventTarget() as unknown as Window;
    expect(installWebGuard(target)).toBe(true);
    expect(installWebGuard(target)).toBe(false);
    expect(target.__PYRROX_DESKTOP_WEB_GUARDS_INSTALLED__).toBe(true);
    const menu = new Event('contextmenu', { cancelable: true });
    target.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
    for (const [init, blocked] of [
      [{ key: 'F12' }, true],
      [{ key: 'I', ctrlKey: true, shiftKey: true }, true],
      [{ key: 'j', ctrlKey: true, shiftKey: true }, true],
      [{ key: 'c', ctrlKey: true }, false],
      [{ key: 'a' }, false],
    ] as const) {
      const key = new KeyboardEvent('keydown', { ...init, cancelable: true });
      target.dispatchEvent(key);
      expect(key.defaultPrevented).toBe(blocked);
    }
  });

  it('fades the skeleton on the next frame and removes it by 360 ms', async () => {
    vi.useFakeTimers();
    const skeleton = document.createElement('div');
    document.body.append(skeleton);
    fadeSkeleton(skeleton);
    expect(skeleton.classList.contains('skeleton-hidden')).toBe(false);
    await vi.advanceTimersByTimeAsync(20);
    expect(skeleton.classList.contains('skeleton-hidden')).toBe(true);
    expect(skeleton.isConnected).toBe(true);
    await vi.advanceTimersByTimeAsync(SKELETON_REMOVE_MS);
    expect(skeleton.isConnected).toBe(false);
  });

  it('waits for the cache-clear watcher at most 250 ms before mounting', async () => {
    vi.useFakeTimers();
    setFlowHooks({ startCacheClearWatcher: () => new Promise(() => undefined) });
    let mounted = false;
    void startPage({ mount: () => (mounted = true) });
    await vi.advanceTimersByTimeAsync(WATCHER_WAIT_MS - 1);
    expect(mounted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(mounted).toBe(true);
  });
});
