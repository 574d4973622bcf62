import { describe, expect, it } from 'vitest';
import type { LanguageCode } from '../src/bridge/contract';
import { errorText, loadLanguage, portTakenText, translate } from '../src/i18n';

const text = (key: string) => translate('EN', key);

describe('error texts', () => {
  it.each<[string, unknown, string]>([
    ['stale editor revision is a program error', 'program_rules_stale_editor_revision', text('program.error')],
    ['an invalid path', 'program_rules_invalid_path', text('program.invalid')],
    ['TUN required', 'program_rules_requires_tun', text('program.needTun')],
    ['node required', 'program_rules_node_required', text('home.noNode')],
    ['conflict', 'program_rules_conflict', text('program.conflict')],
    ['prepared target expired', 'program_rules_prepared_expired', text('program.contextChanged')],
    ['saved version unavailable', 'program_rules_saved_version_unavailable', text('program.contextChanged')],
    ['duplicate selector', 'program_rules_duplicate_selector', text('program.duplicate')],
    ['save result unknown', 'program_rules_save_result_unknown', text('program.confirming')],
    ['write failed', 'program_rules_write_failed', text('program.saveFailure')],
    ['a service address', 'request to https://api.example/miniapi/user/info failed', 'Network request failed.'],
    ['a service path alone', 'bad status from /miniapi/client/appSubscribe', 'Network request failed.'],
    ['"Timed out" in capitals', 'native-request-deadline: Timed Out', 'Network request failed.'],
    ['a refused connection', 'native-request-send: tcp connect error: Connection refused (os error 111)', 'Network request failed.'],
    ['a certificate failure', 'invalid peer certificate: UnknownIssuer', 'Network request failed.'],
    ['cache clear busy signing out', 'cache_clear_auth_busy', text('cacheClear.clearingLogin')],
    ['the invalid-response code', 'api.invalidResponse', text('api.invalidResponse')],
    ['the session-unavailable code', 'auth.sessionUnavailable', text('auth.sessionUnavailable')],
    ['an empty error', '', text('api.unknownError')],
    ['only white space', '   ', text('api.unknownError')],
    ['no error value at all', undefined, text('api.unknownError')],
    ['any other text unchanged', 'Security posture blocked sensitive operation', 'Security posture blocked sensitive operation'],
    ['an Error is read by its message, trimmed', new Error('  node list is empty  '), 'node list is empty'],
    ['an object by its message field', { message: 'program_rules_invalid_title' }, text('program.invalid')],
    ['markup stays text', '<img src=x onerror=alert(1)>', '<img src=x onerror=alert(1)>'],
    ['a name every object has stays text', 'constructor', 'constructor'],
    ['another such name', 'toString', 'toString'],
    ['a prototype name as a service answer', '__proto__.', '__proto__.'],
  ])('%s', (_case, error, expected) => {
    expect(errorText(error, 'EN')).toBe(expected);
  });

  // The service's answer to a wrong password, in the person's language;
  // an answer the catalogue does not know keeps the service's words.
  it.each<[string, string, string]>([
    ['Incorrect email or password', 'DE', 'api.answer.incorrectCredentials'],
    ['incorrect email or password.', 'AR', 'api.answer.incorrectCredentials'],
    ['Incorrect password', 'DE', 'api.answer.incorrectPassword'],
    ['Invalid email code', 'EN', 'api.answer.invalidEmailCode'],
    ['Account already exists', 'CN', 'api.answer.accountExists'],
  ])('the service answer "%s" in %s', async (answer, language, key) => {
    await loadLanguage(language as LanguageCode);
    const shown = errorText(answer, language);
    expect(shown).toBe(translate(language, key));
    if (language !== 'EN') expect(shown).not.toBe(translate('EN', key));
  });

  it('keeps an answer it does not know in the service\'s words', () => {
    expect(errorText('Your plan expired yesterday', 'DE')).toBe('Your plan expired yesterday');
    expect(errorText('Incorrect email or password, 3 tries left', 'DE')).toBe('Incorrect email or password, 3 tries left');
  });

  // The host's sentence for another program on a port of the kernel, as it
  // reaches the page inside a connect failure: the same address, program and
  // process in each language's words.
  it.each<[LanguageCode, string]>([
    ['EN', '127.0.0.1:22109 is used by another program: port_holder (process 4242). Close it, or quit the other proxy client, and connect again.'],
    ['DE', '127.0.0.1:22109 wird von einem anderen Programm verwendet: port_holder (Prozess 4242). Schließen Sie es oder beenden Sie den anderen Proxy-Client und verbinden Sie sich erneut.'],
    ['AR', 'يستخدم برنامج آخر العنوان 127.0.0.1:22109: port_holder (العملية 4242). أغلقه أو أنهِ عميل الوكيل الآخر، ثم اتصل مرة أخرى.'],
  ])('another program on the port in %s', async (language, expected) => {
    await loadLanguage(language);
    const host = 'connect failed: 127.0.0.1:22109 is used by another program: port_holder (process 4242). Close it, or quit the other proxy client, and connect again.';
    expect(portTakenText(host, language)).toBe(expected);
    expect(errorText(host, language)).toBe(expected);
    expect(portTakenText('sing-box exited before becoming ready: exit code: 1', language)).toBeNull();
  });

  // What a one-click run holds refuses with a code: the person reads that
  // diagnostics are running, in each language, never the code.
  it.each<[string, LanguageCode]>([
    ['diagnostics_node_selection_locked', 'EN'],
    ['diagnostics_node_selection_locked', 'DE'],
    ['diagnostics_node_selection_locked', 'AR'],
    ['diagnostics_settings_locked', 'DE'],
    ['diagnostics_runtime_intent_locked', 'AR'],
    ['diagnostics_program_rules_locked', 'EN'],
  ])('the run\'s refusal %s in %s', async (code, language) => {
    await loadLanguage(language);
    expect(errorText(code, language)).toBe(translate(language, 'diagnostics.manualRefused.fullRun'));
  });

  it('uses the given fallback key for an empty error', () => {
    expect(errorText('', 'EN', 'proxy.switchFailed')).toBe(text('proxy.switchFailed'));
  });
});
