import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  BridgeUnavailableError,
  documentViewerData,
  invoke,
  isDesktop,
  listen,
  startupViewNonce,
} from '../src/bridge/ipc';
import type { RuntimeView } from '../src/bridge/contract';
import { fail, installMockIpc, type MockIpc } from './support/mockIpc';

let mock: MockIpc | null = null;
afterEach(() => {
  mock?.uninstall();
  mock = null;
  vi.useRealTimers();
  delete window.__PYRROX_STARTUP_VIEW;
  delete window.__DOCUMENT_VIEWER__;
});

describe('the desktop bridge', () => {
  it('sends a command with its argument keys as given and resolves with the answer', async () => {
    mock = installMockIpc({
      answers: { select_node: (args: unknown) => ({ activeNodeId: (args as { nodeId: string }).nodeId }) },
    });
    const view = await invoke('select_node', { nodeId: 'Tokyo 1', operationId: 'ui-select-only-1-1' });
    expect(view.activeNodeId).toBe('Tokyo 1');
    expect(mock.calls).toEqual([{ command: 'select_node', args: { nodeId: 'Tokyo 1', operationId: 'ui-select-only-1-1' } }]);
  });

  it('sends an empty object for a command without arguments', async () => {
    mock = installMockIpc({ answers: { get_session_operation_epoch: 7 } });
    await expect(invoke('get_session_operation_epoch')).resolves.toBe(7);
    expect(mock.calls[0]).toEqual({ command: 'get_session_operation_epoch', args: {} });
  });

  it('turns a failure text into an Error carrying exactly that text', async () => {
    mock = installMockIpc({ answers: { get_settings: fail('settings store unavailable: locked') } });
    const error = await invoke('get_settings').catch((reason: unknown) => reason);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toBe('settings store unavailable: locked');
  });

  it('rejects an unknown command with the shell text, as an Error', async () => {
    mock = installMockIpc();
    await expect(invoke('get_runtime_state')).rejects.toThrow(/^Command get_runtime_state not found$/);
  });

  it('passes a built-in key through unchanged', async () => {
    mock = installMockIpc({ answers: { 'plugin:window|set_size': null } });
    await invoke('plugin:window|set_size', { value: { type: 'Logical', width: 1152, height: 756 } });
    expect(mock.calls).toEqual([
      { command: 'plugin:window|set_size', args: { value: { type: 'Logical', width: 1152, height: 756 } } },
    ]);
  });

  it('listens through the shell built-ins, delivers payloads, and stops at unlisten', async () => {
    mock = installMockIpc();
    const seen: RuntimeView[] = [];
    const unlisten = await listen('runtime-state-updated', (view) => seen.push(view));
    expect(mock.calls[0]).toEqual({ command: 'plugin:event|listen', args: { event: 'runtime-state-updated' } });

    expect(mock.emit('runtime-state-updated', { intentRevision: 3 })).toBe(1);
    expect(mock.emit('cache-clear-progress', { revision: 1 })).toBe(0);
    expect(seen).toEqual([{ intentRevision: 3 }]);

    await unlisten();
    expect(mock.calls[1]).toEqual({ command: 'plugin:event|unlisten', args: { event: 'runtime-state-updated', eventId: 1 } });
    expect(mock.emit('runtime-state-updated', { intentRevision: 4 })).toBe(0);
    expect(seen).toHaveLength(1);
  });

  it('waits for delayed answers under fake timers', async () => {
    vi.useFakeTimers();
    mock = installMockIpc({ answers: { cache_clear_uses_coordinator: true }, delayMs: 500 });
    let answer: boolean | undefined;
    void invoke('cache_clear_uses_coordinator').then((value) => (answer = value));
    await vi.advanceTimersByTimeAsync(499);
    expect(answer).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(answer).toBe(true);
  });

  it('has no transport in a plain browser', async () => {
    expect(isDesktop()).toBe(false);
    await expect(invoke('get_settings')).rejects.toBeInstanceOf(BridgeUnavailableError);
    await expect(listen('deep-link-opened', () => undefined)).rejects.toBeInstanceOf(BridgeUnavailableError);
  });

  it('does not take an object without invoke and listen as the bridge', () => {
    Object.defineProperty(window, '__PYRROX_IPC__', { value: { invoke: 'no' }, configurable: true });
    expect(isDesktop()).toBe(false);
    delete (window as { __PYRROX_IPC__?: unknown }).__PYRROX_IPC__;
    mock = installMockIpc();
    expect(isDesktop()).toBe(true);
  });

  it('reads the injected values and only values of the right type', () => {
    expect(startupViewNonce()).toBeNull();
    window.__PYRROX_STARTUP_VIEW = 42;
    expect(startupViewNonce()).toBeNull();
    window.__PYRROX_STARTUP_VIEW = '0d9f4c1e-3c1b-4e8e-9a53-5b8a4c3f1d2e';
    expect(startupViewNonce()).toBe('0d9f4c1e-3c1b-4e8e-9a53-5b8a4c3f1d2e');

    expect(documentViewerData()).toBeNull();
    window.__DOCUMENT_VIEWER__ = { title: 'Terms', url: 7, html: '<p>x</p>' };
    expect(documentViewerData()).toEqual({ title: 'Terms', url: '', html: '<p>x</p>' });
  });
});
