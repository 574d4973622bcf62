// A stand-in for the `window.__PYRROX_IPC__` object the shell injects, with
// the same shape and behaviour: `invoke` resolves with the scripted answer or
// rejects with a failure text (a string, as the shell does); `listen`
// registers through "plugin:event|listen" and its unlisten function through
// "plugin:event|unlisten", both recorded like any other call. Events are
// pushed by the test. Answers may be delayed so fake timers drive them.
import type { IpcEventMessage, PyrroxIpc } from '../../src/bridge/ipc';

export interface RecordedCall {
  command: string;
  args: unknown;
}

/** A scripted failure: the promise rejects with this text. */
export class ScriptedFailure {
  constructor(readonly text: string) {}
}

export const fail = (text: string) => new ScriptedFailure(text);

type Answer = unknown | ScriptedFailure | ((args: unknown) => unknown);

export interface MockIpcOptions {
  /** Per command: a value, a failure, or a function of the arguments (which may return a promise or throw). */
  answers?: Record<string, Answer>;
  /** Milliseconds before each answer arrives (driven by timers, real or fake). */
  delayMs?: number;
}

export interface MockIpc {
  readonly calls: RecordedCall[];
  /** Sets or replaces a command's answer. */
  answer(command: string, answer: Answer): void;
  /** A command's answer now, to be called from one that replaces it. */
  answerOf(command: string): (args: unknown) => unknown;
  /** Pushes an event to the page's listeners of that name; the number reached. */
  emit(event: string, payload: unknown): number;
  /** The commands called so far, in order. */
  commands(): string[];
  uninstall(): void;
}

export function installMockIpc(options: MockIpcOptions = {}): MockIpc {
  const answers = new Map<string, Answer>(Object.entries(options.answers ?? {}));
  const calls: RecordedCall[] = [];
  const listeners = new Map<number, { event: string; handler: (message: IpcEventMessage) => void }>();
  let nextListener = 1;

  const settle = <T>(produce: () => T): Promise<Awaited<T>> =>
    new Promise((resolve, reject) => {
      const run = () => {
        try {
          Promise.resolve(produce()).then(resolve, reject);
        } catch (error) {
          reject(error);
        }
      };
      if (options.delayMs && options.delayMs > 0) setTimeout(run, options.delayMs);
      else queueMicrotask(run);
    });

  const respond = (command: string, args: unknown): unknown => {
    if (!answers.has(command)) throw `Command ${command} not found`;
    const scripted = answers.get(command);
    const value = typeof scripted === 'function' ? (scripted as (a: unknown) => unknown)(args) : scripted;
    if (value instanceof ScriptedFailure) throw value.text;
    return value;
  };

  const invoke = (command: string, args?: unknown): Promise<unknown> => {
    const sent = args === undefined ? {} : JSON.parse(JSON.stringify(args));
    calls.push({ command, args: sent });
    if (command === 'plugin:event|listen' || command === 'plugin:event|unlisten') {
      return settle(() => (command === 'plugin:event|listen' ? nextListener++ : null));
    }
    return settle(() => respond(command, sent));
  };

  const ipc: PyrroxIpc = Object.freeze({
    invoke,
    async listen(event: string, handler: (message: IpcEventMessage) => void) {
      const id = (await invoke('plugin:event|listen', { event })) as number;
      listeners.set(id, { event, handler });
      return () => {
        listeners.delete(id);
        return invoke('plugin:event|unlisten', { event, eventId: id });
      };
    },
  });

  Object.defineProperty(window, '__PYRROX_IPC__', { value: ipc, configurable: true, writable: false });

  return {
    calls,
    answer: (command, answer) => {
      answers.set(command, answer);
    },
    answerOf: (command) => {
      const scripted = answers.get(command);
      return (args) => (typeof scripted === 'function' ? (scripted as (a: unknown) => unknown)(args) : scripted);
    },
    emit(event, payload) {
      let reached = 0;
      for (const [id, listener] of [...listeners]) {
        if (listener.event !== event) continue;
        listener.handler({ event, id, payload: JSON.parse(JSON.stringify(payload)) });
        reached += 1;
      }
      return reached;
    },
    commands: () => calls.map((call) => call.command),
    uninstall() {
      delete (window as { __PYRROX_IPC__?: unknown }).__PYRROX_IPC__;
      listeners.clear();
    },
  };
}
