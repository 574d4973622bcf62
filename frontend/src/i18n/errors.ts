import { translate } from './state';

/** The text of an error value: an error's message, a text, or an object's `message`; trimmed. */
export function errorMessageOf(error: unknown): string {
  if (error instanceof Error) return error.message.trim();
  if (typeof error === 'string') return error.trim();
  if (error !== null && typeof error === 'object') {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string') return message.trim();
  }
  return '';
}

// Native program-routing codes, by the first part that matches.
const PROGRAM_RULE_KEYS: ReadonlyArray<readonly [readonly string[], string]> = [
  [['requires_tun'], 'program.needTun'],
  [['node_required'], 'home.noNode'],
  [['conflict'], 'program.conflict'],
  [['context_changed', 'prepared_expired', 'saved_version_unavailable'], 'program.contextChanged'],
  [['duplicate'], 'program.duplicate'],
  [['invalid_'], 'program.invalid'],
  [['save_result_unknown'], 'program.confirming'],
  [['write_failed'], 'program.saveFailure'],
];

// A table's own entry for a text from outside: a message such as
// "constructor" names no entry, whatever every object inherits.
function ownEntry<T>(table: Readonly<Record<string, T>>, key: string): T | undefined {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

const OWN_TEXT_CODES: Readonly<Record<string, string>> = {
  'api.networkError': 'api.networkError',
  'api.invalidResponse': 'api.invalidResponse',
  'auth.sessionUnavailable': 'auth.sessionUnavailable',
  cache_clear_auth_busy: 'cacheClear.clearingLogin',
  // What a one-click diagnostics run holds while it runs refuses its commands so.
  diagnostics_settings_locked: 'diagnostics.manualRefused.fullRun',
  diagnostics_node_selection_locked: 'diagnostics.manualRefused.fullRun',
  diagnostics_runtime_intent_locked: 'diagnostics.manualRefused.fullRun',
  diagnostics_program_rules_locked: 'diagnostics.manualRefused.fullRun',
  // A press whose runtime host could not be started (the launcher's own
  // text is in the attempt trace).
  runtime_host_launch_failed: 'home.hostLaunchFailed',
  runtime_host_launch_declined: 'home.hostLaunchDeclined',
};

/** Whether `message` is one of the native codes the window has its own text for. */
export function isOwnTextCode(message: string): boolean {
  return ownEntry(OWN_TEXT_CODES, message) !== undefined || ownEntry(CODES_WITH_WORDS, message) !== undefined;
}

// Native codes whose text names the window's own words (a button, a screen):
// those are set in from their own keys, so the sentence and the window agree.
const CODES_WITH_WORDS: Readonly<Record<string, (language: unknown) => string>> = {
  // A cache clear refused while a diagnostics recording runs.
  cache_clear_manual_diagnostics_active: (language) =>
    translate(language, 'cacheClear.recordingRunning', {
      stop: translate(language, 'diagnostics.manualStop'),
      screen: translate(language, 'menu.diagnostics'),
    }),
  // A press refused because a link or a second name stands at one of the
  // client's own folders or files (the path stays in the recording).
  client_folder_refused: (language) =>
    translate(language, 'home.clientFolderRefused', { recover: translate(language, 'setting.recoverNetwork') }),
};

// The account service's own answers that the catalogue has a text for, by
// the service's words (case and a closing full stop aside). Any other answer
// is shown in the service's own words.
const SERVICE_ANSWER_KEYS: Readonly<Record<string, string>> = {
  'incorrect email or password': 'api.answer.incorrectCredentials',
  'incorrect password': 'api.answer.incorrectPassword',
  'invalid email code': 'api.answer.invalidEmailCode',
  'invalid email': 'api.answer.invalidEmail',
  'account already exists': 'api.answer.accountExists',
};

// Signs of a failed request whose text would show an address or transport detail.
const NETWORK_FAILURE_MARKS = [
  'error sending request for url',
  'error trying to connect',
  'dns error',
  'tcp connect error',
  'connection refused',
  'connection reset',
  'timed out',
  'timeout',
  'certificate verify failed',
  'invalid peer certificate',
  'http://',
  'https://',
  '/miniapi/',
];

// The native side's sentence for another program on one of the kernel's
// ports (the host's `foreign_port_owner_message`): the address, the program
// and its process id are taken from it and set into the person's language.
const PORT_TAKEN = /(127\.0\.0\.1:\d+) is used by another program: (.+?) \(process (\d+)\)\. Close it, or quit the other proxy client, and connect again\./;

const KERNEL_WROTE = '; the kernel wrote: ';

/**
 * A kernel's own account of a start it did not survive, as the native side
 * writes it ("sing-box exited before becoming ready: exit code: 1; the kernel
 * wrote: FATAL[0000] ..."), when `message` carries one: from its first words
 * to the end.
 */
export function kernelStartFailureOf(message: string | null | undefined): string | null {
  if (!message) return null;
  const mark = message.indexOf(KERNEL_WROTE);
  const start = mark < 0 ? -1 : message.lastIndexOf('sing-box exited before ', mark);
  return start < 0 ? null : message.slice(start);
}

/**
 * What stopped a connection, as the person reads it: another program on the
 * client's port in their language, else the kernel's own words as it wrote
 * them; null when `message` carries neither.
 */
export function startStopText(message: string | null | undefined, language: unknown): string | null {
  return portTakenText(message, language) ?? kernelStartFailureOf(message);
}

/** The person's sentence for another program on the client's port, when `message` carries it. */
export function portTakenText(message: string | null | undefined, language: unknown): string | null {
  const found = message ? PORT_TAKEN.exec(message) : null;
  if (!found) return null;
  return translate(language, 'home.portTaken', { address: found[1], program: found[2], pid: found[3] });
}

/** The text key a program-routing code maps to. */
export function programRuleKey(code: string): string {
  const rest = code.slice('program_rules_'.length);
  for (const [parts, key] of PROGRAM_RULE_KEYS) {
    if (parts.some((part) => rest.includes(part))) return key;
  }
  return 'program.error';
}

/**
 * What the user sees for an error: program-routing codes and the known codes
 * as their texts, a failed request as "api.networkError" (no address or
 * transport detail reaches the screen), a service answer the catalogue knows
 * as its text, any other text unchanged, and the fallback key's text for an
 * empty one. Shown as text, never as markup.
 */
export function errorText(error: unknown, language: unknown, fallbackKey = 'api.unknownError'): string {
  const message = errorMessageOf(error);
  if (!message) return translate(language, fallbackKey);
  if (message.startsWith('program_rules_')) return translate(language, programRuleKey(message));
  const taken = portTakenText(message, language);
  if (taken) return taken;
  const own = ownEntry(OWN_TEXT_CODES, message);
  if (own) return translate(language, own);
  const withWords = ownEntry(CODES_WITH_WORDS, message);
  if (withWords) return withWords(language);
  const lower = message.toLowerCase();
  if (NETWORK_FAILURE_MARKS.some((mark) => lower.includes(mark))) return translate(language, 'api.networkError');
  const answer = ownEntry(SERVICE_ANSWER_KEYS, lower.replace(/[.\s]+$/, ''));
  if (answer) return translate(language, answer);
  return message;
}

/**
 * A failed call of the account service as the person reads it: a failure of
 * the network (one `errorText` shows as "api.networkError") says that the
 * service cannot be reached, with the system's own words as its detail; any
 * other failure is its `errorText`, without a detail.
 */
export function serviceFailureText(error: unknown, language: unknown): { text: string; detail: string | null } {
  const text = errorText(error, language);
  if (text !== translate(language, 'api.networkError')) return { text, detail: null };
  return { text: translate(language, 'api.serviceUnreachable'), detail: text };
}
