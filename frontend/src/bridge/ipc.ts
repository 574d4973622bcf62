// The desktop bridge: the page's one road to the native side. The shell
// injects a frozen `window.__PYRROX_IPC__` into bridge windows before any
// script of the page runs; the page only ever calls its `invoke` and `listen`
// (built-ins included, as "plugin:<name>|<command>"), never posts to the
// message handler itself and never defines the object. Without it the page
// runs in a plain browser (browser preview).
import type { CommandName, CommandResult, EventName, Events, InvokeArgs } from './contract';
import { markFirstAnswer } from './timing';

/** What the shell delivers to a listener. */
export interface IpcEventMessage {
  event: string;
  id: number;
  payload: unknown;
}

/** The object the shell injects. */
export interface PyrroxIpc {
  invoke(command: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (message: IpcEventMessage) => void): Promise<() => Promise<unknown>>;
}

export type Unlisten = () => Promise<void>;

declare global {
  interface Window {
    __PYRROX_IPC__?: PyrroxIpc;
    __PYRROX_STARTUP_VIEW?: unknown;
    __DOCUMENT_VIEWER__?: unknown;
  }
}

function transport(): PyrroxIpc | null {
  if (typeof window === 'undefined') return null;
  const candidate: unknown = window.__PYRROX_IPC__;
  if (candidate === null || typeof candidate !== 'object') return null;
  const ipc = candidate as Partial<PyrroxIpc>;
  return typeof ipc.invoke === 'function' && typeof ipc.listen === 'function' ? (candidate as PyrroxIpc) : null;
}

/** True in the desktop shell, false in a plain browser (browser preview). */
export function isDesktop(): boolean {
  return transport() !== null;
}

/** Thrown when a command is called where there is no desktop bridge. */
export class BridgeUnavailableError extends Error {
  constructor(readonly command: string) {
    super(`the desktop bridge is not available here, so ${command} cannot run`);
    this.name = 'BridgeUnavailableError';
  }
}

/**
 * A failure of the native side is one text; it becomes an `Error` whose
 * message is that text. Anything else a transport rejects with is kept as
 * an error too, never thrown as a bare value.
 */
export function bridgeFailure(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  if (typeof reason === 'string') return new Error(reason);
  if (reason !== null && typeof reason === 'object') {
    const message = (reason as { message?: unknown }).message;
    if (typeof message === 'string') return new Error(message);
    try {
      return new Error(JSON.stringify(reason));
    } catch {
      return new Error(String(reason));
    }
  }
  return new Error(String(reason));
}

/**
 * Calls a native command (or a built-in) with its arguments exactly as the
 * contract names them. Resolves with the answer's JSON value; rejects with an
 * `Error` carrying the failure text.
 */
export async function invoke<C extends CommandName>(command: C, ...args: InvokeArgs<C>): Promise<CommandResult<C>> {
  const ipc = transport();
  if (!ipc) throw new BridgeUnavailableError(command);
  try {
    return (await ipc.invoke(command, args[0] ?? {})) as CommandResult<C>;
  } catch (reason) {
    throw bridgeFailure(reason);
  } finally {
    markFirstAnswer(command);
  }
}

/**
 * Listens to a native event; the handler gets the payload. Resolves with the
 * function that stops listening (the shim stops delivery at once and tells
 * the shell). The payload is whatever the native side sent: check it before use.
 */
export async function listen<E extends EventName>(event: E, handler: (payload: Events[E]) => void): Promise<Unlisten> {
  const ipc = transport();
  if (!ipc) throw new BridgeUnavailableError(`listen ${event}`);
  let unlisten: () => Promise<unknown>;
  try {
    unlisten = await ipc.listen(event, (message) => handler(message.payload as Events[E]));
  } catch (reason) {
    throw bridgeFailure(reason);
  }
  return async () => {
    try {
      await unlisten();
    } catch (reason) {
      throw bridgeFailure(reason);
    }
  };
}

/** The nonce `get_local_startup_status` expects (`__PYRROX_STARTUP_VIEW`), or null. */
export function startupViewNonce(): string | null {
  if (typeof window === 'undefined') return null;
  const value: unknown = window.__PYRROX_STARTUP_VIEW;
  return typeof value === 'string' && value.length > 0 ? value : null;
}

export interface DocumentViewerData {
  title: string;
  url: string;
  html: string;
}

/** The document window's injected `__DOCUMENT_VIEWER__`, read field by field; null when absent. */
export function documentViewerData(): DocumentViewerData | null {
  if (typeof window === 'undefined') return null;
  const value: unknown = window.__DOCUMENT_VIEWER__;
  if (value === null || typeof value !== 'object') return null;
  const record = value as Record<string, unknown>;
  const text = (field: unknown) => (typeof field === 'string' ? field : '');
  return { title: text(record.title), url: text(record.url), html: text(record.html) };
}
