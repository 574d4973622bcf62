// The browser layer of the front end's tests: Debian's chromium, driven by
// playwright-core, loads the built front end from the client's own asset
// table (tests/helpers/frontend_server: the application scheme's handler, its
// nonces and content security policy) on 127.0.0.1. Without a scripted bridge
// the page runs in browser preview and calls the account service at the
// build's address, which every page routes to the fake account service
// (tests/helpers/fake_account_service) on 127.0.0.1. Every case fails on a
// policy violation, a console error or an uncaught page error, and leaves a
// screenshot in the output folder.
//   node browser/run.mjs --server <frontend_server> --account-service <fake_account_service>
//                        --api-base <the build's service address> --out <folder> [--chromium <path>] [case name filter]
//                        [--first-paint | --bench-program-routing]
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createInterface } from 'node:readline';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const packsFolder = join(here, '..', 'src', 'i18n', 'packs');

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}
const serverPath = option('--server');
const accountServicePath = option('--account-service');
const apiBase = option('--api-base');
const outFolder = option('--out');
const chromiumPath = option('--chromium', '/usr/bin/chromium');
const filter = process.argv.slice(2).filter((arg, i, all) => !arg.startsWith('--') && !all[i - 1]?.startsWith('--'))[0];
if (!serverPath || !outFolder || !accountServicePath || !apiBase) {
  console.error(
    'usage: node browser/run.mjs --server <frontend_server> --account-service <fake_account_service> --api-base <url> --out <folder> [--chromium <path>] [filter]',
  );
  process.exit(2);
}
mkdirSync(outFolder, { recursive: true });

const readPack = (code) => JSON.parse(readFileSync(join(packsFolder, `${code.toLowerCase()}.json`), 'utf8'));

// ------------------------------------------------------------------ server

function startProgram(path, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(path, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`${path} ended early (exit ${code})`)));
    createInterface({ input: child.stdout }).once('line', (line) => resolve({ child, base: line.trim() }));
  });
}

const startServer = () => startProgram(serverPath, []);

// The fake account service, answering the page's origin, with a free and a
// VIP node; every request it gets is one JSON line of the request log.
const serviceFolder = mkdtempSync(join(tmpdir(), 'pyrrox-browser-service-'));
const requestLog = join(serviceFolder, 'requests.jsonl');
const startAccountService = (pageOrigin) =>
  startProgram(accountServicePath, [
    '--ca-file', join(serviceFolder, 'ca.pem'),
    '--request-log', requestLog,
    '--cors-origin', pageOrigin,
    '--node', 'Tokyo=vless://11111111-2222-3333-4444-555555555555@tokyo.example:443?security=tls',
    '--node', 'Paris=vless://11111111-2222-3333-4444-555555555555@paris.example:443?security=tls',
    '--account', 'alice2024:alice@example.com:secret123',
  ]);

function loggedRequests() {
  if (!existsSync(requestLog)) return [];
  return readFileSync(requestLog, 'utf8')
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => JSON.parse(line));
}

// --------------------------------------------------------------- the checks

// Recorded in the page before any of its scripts: policy violations as the
// document reports them.
const recordViolations = () => {
  window.__pyrroxViolations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    window.__pyrroxViolations.push(`${event.violatedDirective}: ${event.blockedURI || 'inline'}`);
  });
};

// A scripted stand-in for the object the shell injects into bridge windows:
// the same frozen `__PYRROX_IPC__` with `invoke` and `listen`, and a message
// handler that records anything posted to it (the page must never post).
const scriptedBridge = (answers) => {
  const calls = [];
  const posted = [];
  window.webkit = { messageHandlers: { pyrrox_ipc: { postMessage: (message) => posted.push(message) } } };
  let nextListener = 1;
  const invoke = (command, args) => {
    calls.push({ command, args: args ?? {} });
    if (command === 'plugin:event|listen') return Promise.resolve(nextListener++);
    if (command === 'plugin:event|unlisten') return Promise.resolve(null);
    // A service by path: `__service` maps a service path to its envelope.
    if (command === 'perform_api_request' && answers.__service) {
      const url = args?.payload?.url;
      return Promise.resolve(answers.__service[url] ?? { code: 404, msg: 'Not Found', data: null });
    }
    if (!Object.prototype.hasOwnProperty.call(answers, command)) return Promise.reject(`Command ${command} not found`);
    const answer = answers[command];
    // `{ __pending: true }` never answers: a command still at work.
    if (answer !== null && typeof answer === 'object' && answer.__pending === true) return new Promise(() => undefined);
    // `{ reject: text }` stands for a failure text, as the shell rejects.
    if (answer !== null && typeof answer === 'object' && Object.keys(answer).length === 1 && typeof answer.reject === 'string') {
      return Promise.reject(answer.reject);
    }
    // An answer `{ __cycle: [...] }` gives its values in turn, over and over.
    if (answer && Array.isArray(answer.__cycle)) {
      answer.__at = ((answer.__at ?? -1) + 1) % answer.__cycle.length;
      return Promise.resolve(answer.__cycle[answer.__at]);
    }
    return Promise.resolve(answer);
  };
  // The page's listeners by event, so that a case can push an event as the shell does.
  const listeners = new Map();
  const ipc = Object.freeze({
    invoke,
    listen: async (event, handler) => {
      const id = await invoke('plugin:event|listen', { event });
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return () => {
        listeners.get(event)?.delete(id);
        return invoke('plugin:event|unlisten', { event, eventId: id });
      };
    },
  });
  Object.defineProperty(window, '__PYRROX_IPC__', { value: ipc, writable: false, configurable: false });
  const emit = (event, payload) => {
    for (const [id, handler] of listeners.get(event) ?? []) handler({ event, id, payload });
  };
  const listening = (event) => (listeners.get(event)?.size ?? 0) > 0;
  window.__pyrroxScripted = { calls, posted, ipc, emit, listening };
};

// Characters of `texts` that render as the box of a missing glyph: each is
// drawn in the page's own font stack and compared with the drawing of two
// unassigned code points, which no font has.
const missingGlyphs = (texts) => {
  const sheet = document.createElement('p');
  sheet.id = 'glyph-sheet';
  sheet.textContent = texts.join(' \u00b7 ');
  document.body.append(sheet);
  const family = getComputedStyle(sheet).fontFamily;
  const canvas = document.createElement('canvas');
  canvas.width = 48;
  canvas.height = 48;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.font = `32px ${family}`;
  const drawing = (character) => {
    context.clearRect(0, 0, 48, 48);
    context.fillText(character, 4, 36);
    const alpha = context.getImageData(0, 0, 48, 48).data;
    let hash = 2166136261;
    let ink = 0;
    for (let i = 3; i < alpha.length; i += 4) {
      hash = Math.imul(hash ^ alpha[i], 16777619) >>> 0;
      ink += alpha[i];
    }
    return ink === 0 ? null : `${hash}:${ink}`;
  };
  const boxes = new Set([drawing('\u0378'), drawing('\u{10FFFD}')]);
  boxes.delete(null);
  const characters = new Set([...texts.join('')].filter((character) => character.trim() !== ''));
  const missing = [...characters].filter((character) => boxes.has(drawing(character)));
  return { boxes: boxes.size, checked: characters.size, missing, controlMissing: boxes.has(drawing('\u0379')) };
};

// ------------------------------------------------------------------- cases

const cases = [];
const test = (name, body) => cases.push({ name, body });

// The pages a case opened; the runner screenshots them when the case fails, then closes them.
const opened = [];

let serviceBase = null;
const apiPrefix = apiBase.endsWith('/') ? apiBase : `${apiBase}/`;

async function openPage(browser, { language, bridge } = {}) {
  const context = await browser.newContext({ viewport: { width: 1152, height: 756 }, locale: 'en-US', ignoreHTTPSErrors: true });
  opened.push(context);
  // The build's service address leads to the fake service on 127.0.0.1; nothing leaves the machine.
  await context.route(
    (url) => url.href.startsWith(apiPrefix),
    async (route) => {
      const target = serviceBase + '/' + route.request().url().slice(apiPrefix.length);
      const response = await route.fetch({ url: target, maxRedirects: 0 });
      await route.fulfill({ response });
    },
  );
  const page = await context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  await page.addInitScript(recordViolations);
  if (language) await page.addInitScript((code) => window.localStorage.setItem('pyrrox.language', code), language);
  if (bridge) await page.addInitScript(scriptedBridge, bridge);
  return { context, page, problems };
}

async function load(page, base, path = '/') {
  const response = await page.goto(base + path, { waitUntil: 'load' });
  await page.waitForSelector('#app h1', { timeout: 30000 });
  await page.waitForSelector('#skeleton', { state: 'detached', timeout: 30000 });
  return response;
}

async function violations(page) {
  return page.evaluate(() => window.__pyrroxViolations ?? ['the violation recorder did not run']);
}

function expect(condition, message) {
  if (!condition) throw new Error(message);
}

test('the page loads under the content security policy without a violation', async ({ browser, base, shot }) => {
  const { page, problems } = await openPage(browser);
  const response = await load(page, base, '/');
  const policy = response.headers()['content-security-policy'] ?? '';
  expect(/script-src 'self'[^;]* 'sha256-/.test(policy), `no script hashes in the policy: ${policy}`);
  expect(/style-src 'self'[^;]* 'nonce-\d+'/.test(policy), `no style nonce in the policy: ${policy}`);
  const nonceAttribute = await page.evaluate(() => document.querySelector('style')?.nonce ?? '');
  expect(policy.includes(`'nonce-${nonceAttribute}'`) && nonceAttribute !== '', 'the style element carries no served nonce');
  expect((await page.textContent('#app h1')) === readPack('EN')['route.home'], 'the Home title is not shown');
  expect((await page.$('#skeleton')) === null, 'the skeleton stayed');
  const [lang, dir] = await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]);
  expect(lang === 'en-US' && dir === 'ltr', `lang ${lang}, dir ${dir}`);
  await load(page, base, '/setting');
  expect((await page.textContent('#app h1')) === readPack('EN')['route.setting'], 'a deep route did not get the page');
  await shot(page, 'policy-home');
  const seen = await violations(page);
  expect(seen.length === 0, `policy violations: ${seen.join('; ')}`);
  expect(problems.length === 0, problems.join('; '));
});

test('a script the policy does not allow is reported', async ({ browser, base, shot }) => {
  const { page } = await openPage(browser);
  await load(page, base, '/');
  await page.evaluate(() => {
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.body.append(script);
  });
  await page.waitForFunction(() => window.__pyrroxViolations.length > 0, null, { timeout: 15000 });
  expect(!(await page.evaluate(() => window.__inlineRan === true)), 'an inline script ran');
  await shot(page, 'policy-control');
});

test('a stored "FA" gives the page dir rtl and lang fa-IR', async ({ browser, base, shot }) => {
  const { page, problems } = await openPage(browser, { language: 'FA' });
  await load(page, base, '/');
  await page.waitForFunction((title) => document.querySelector('#app h1')?.textContent === title, readPack('FA')['route.home']);
  const [lang, dir] = await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]);
  expect(lang === 'fa-IR' && dir === 'rtl', `lang ${lang}, dir ${dir}`);
  await shot(page, 'language-fa');
  expect((await violations(page)).length === 0, 'policy violations');
  expect(problems.length === 0, problems.join('; '));
});

test('the page never posts to the message handler nor replaces the injected bridge', async ({ browser, base, shot }) => {
  const { page, problems } = await openPage(browser, { bridge: {} });
  await load(page, base, '/');
  const state = await page.evaluate(() => ({
    posted: window.__pyrroxScripted.posted.length,
    same: window.__PYRROX_IPC__ === window.__pyrroxScripted.ipc,
  }));
  expect(state.posted === 0, `${state.posted} messages posted to pyrrox_ipc`);
  expect(state.same, '__PYRROX_IPC__ was replaced');
  await shot(page, 'scripted-bridge');
  expect((await violations(page)).length === 0, 'policy violations');
  expect(problems.length === 0, problems.join('; '));
});

for (const code of ['EN', 'CN', 'AR', 'HI']) {
  test(`every ${code} text renders with real glyphs`, async ({ browser, base, shot }) => {
    const pack = readPack(code);
    const { page, problems } = await openPage(browser, { language: code });
    await load(page, base, '/');
    await page.waitForFunction((title) => document.querySelector('#app h1')?.textContent === title, pack['route.home']);
    const result = await page.evaluate(missingGlyphs, Object.values(pack));
    await shot(page, `glyphs-${code.toLowerCase()}`, { fullPage: true });
    expect(result.boxes > 0 && result.controlMissing, 'the missing-glyph box could not be told apart');
    expect(result.missing.length === 0, `${result.missing.length} of ${result.checked} characters have no glyph: ${result.missing.join(' ')}`);
    expect((await violations(page)).length === 0, 'policy violations');
    expect(problems.length === 0, problems.join('; '));
  });
}

// The page in browser preview boots against the service: device login over
// the passport path, the session's token and authorization on later calls,
// the user and the node list, in the page's language.
for (const [code, locale] of [['EN', 'en-US'], ['AR', 'ar-SA']]) {
  test(`browser preview in ${code} signs the device in and loads the user and the nodes`, async ({ browser, base, shot }) => {
    const { page, problems } = await openPage(browser, { language: code });
    const before = loggedRequests().length;
    await load(page, base, '/');
    // The user and the node list are asked for together, in either order:
    // waited for until both arrived (the time is only a safety net).
    const awaited = ['/miniapi/user/info', '/miniapi/client/appSubscribe'];
    const deadline = Date.now() + 90000;
    let mine = [];
    while (Date.now() < deadline) {
      mine = loggedRequests().slice(before);
      if (awaited.every((path) => mine.some((request) => request.path === path))) break;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const login = mine.find((request) => request.path === '/miniapi/passport/auth/deviceLogin');
    expect(login && login.method === 'POST', `no device login: ${JSON.stringify(mine.map((r) => r.path))}`);
    const device = Object.fromEntries(login.form).devicetoken ?? '';
    expect(/^preview-/.test(device), `device token ${device}`);
    expect(login.headers['content-type'] === 'application/x-www-form-urlencoded;charset=UTF-8', `content type ${login.headers['content-type']}`);
    for (const path of awaited) {
      const call = mine.find((request) => request.path === path);
      expect(call, `${path} was not called`);
      expect(Object.fromEntries(call.query).token?.startsWith('fake-token-'), `${path} without the session token`);
      expect(call.headers.authorization?.startsWith('Bearer fake-auth-'), `${path} without the authorization`);
      expect(call.headers.lang === locale, `${path} lang ${call.headers.lang}`);
    }
    await page.waitForSelector('[data-scene="boot-loading"]', { state: 'detached', timeout: 15000 });
    const pack = readPack(code);
    await page.waitForFunction((title) => document.querySelector('#app h1')?.textContent === title, pack['route.home']);
    const notice = await page.$('[data-scene="notice"]');
    expect(notice === null, `a notice shows: ${notice ? await notice.textContent() : ''}`);
    const stored = await page.evaluate(() => ({ local: Object.keys(localStorage), session: Object.keys(sessionStorage) }));
    expect(stored.local.join() === 'pyrrox.language' && stored.session.length === 0, `storage written: ${JSON.stringify(stored)}`);
    await shot(page, `preview-boot-${code.toLowerCase()}`);
    expect((await violations(page)).length === 0, `policy violations: ${(await violations(page)).join('; ')}`);
    expect(problems.length === 0, problems.join('; '));
  });
}

const limitedReport = {
  schemaVersion: 1,
  appVersion: '1.1.145',
  phase: 'limited',
  workerActive: false,
  profileReady: true,
  networkFinished: true,
  networkRequestsAllowed: false,
  canRetry: true,
  events: [{ stage: 'network_recovery', code: 'baseline_unverified', elapsedMs: 1840 }],
};

test('a limited start-up shows the local recovery panel at once', async ({ browser, base, shot }) => {
  const { page, problems } = await openPage(browser, {
    bridge: { cache_clear_uses_coordinator: true, get_local_startup_status: limitedReport, export_local_startup_report: 'C:\\ProgramData\\pyrrox\\startup-report.json' },
  });
  await load(page, base, '/');
  await page.waitForSelector('[data-scene="startup-recovery"]', { timeout: 3000 });
  const pack = readPack('EN');
  expect((await page.textContent('#startup-panel-title')) === pack['startup.localRecoveryTitle'], 'no recovery title');
  expect((await page.textContent('[data-scene="startup-recovery"]')).includes(pack['startup.localRecoveryLimited']), 'not the limited text');
  await page.click(`text=${pack['startup.exportReport']}`);
  await page.waitForSelector('.panel-result');
  await page.click(`text=${pack['startup.recoveryDetails']}`);
  await shot(page, 'startup-recovery-panel');
  const calls = await page.evaluate(() => window.__pyrroxScripted.calls.map((call) => call.command));
  expect(!calls.includes('get_security_posture'), 'the bootstrap ran behind a closed gate');
  expect((await violations(page)).length === 0, 'policy violations');
  expect(problems.length === 0, problems.join('; '));
});

test('a blocked installation shows the security block screen in AR, right to left', async ({ browser, base, shot }) => {
  const { page, problems } = await openPage(browser, {
    language: 'AR',
    bridge: {
      cache_clear_uses_coordinator: false,
      get_security_posture: {
        checked: true,
        blocked: true,
        checkedAt: '2026-12-18T10:00:00Z',
        findings: [
          { code: 'install_dir_writable', severity: 'high', detail: 'C:\\Program Files\\Pyrrox is writable by Users' },
          { code: 'kernel_signature_unverified', severity: 'warn', detail: '' },
        ],
      },
    },
  });
  await load(page, base, '/');
  await page.waitForSelector('[data-scene="security-block"]', { timeout: 15000 });
  const pack = readPack('AR');
  await page.waitForFunction((title) => document.querySelector('#security-title')?.textContent === title, pack['startup.securityTitle']);
  const dir = await page.evaluate(() => document.documentElement.dir);
  expect(dir === 'rtl', `dir ${dir}`);
  expect((await page.$$('.finding')).length === 2, 'not two findings');
  await shot(page, 'security-block-ar');
  const calls = await page.evaluate(() => window.__pyrroxScripted.calls.map((call) => call.command));
  expect(!calls.includes('perform_api_request') && !calls.includes('get_settings'), `called past the block: ${calls.join(', ')}`);
  expect((await violations(page)).length === 0, 'policy violations');
  expect(problems.length === 0, problems.join('; '));
});

test('a command the build lacks shows as a notice and the page goes on', async ({ browser, base, shot }) => {
  const { page, problems } = await openPage(browser, {
    bridge: {
      cache_clear_uses_coordinator: false,
      get_security_posture: { checked: true, blocked: false, findings: [], checkedAt: null },
      get_settings: { revision: 1, settings: { language: 'EN', proxyType: 'tun', proxyMode: 'global', killSwitchEnabled: false, controlPlaneDirectDomains: [], requestRules: [], networkProfile: 'stable', nodeQualitySamplingEnabled: true, limitedMuxEnabled: false } },
      get_runtime_state: { intentRevision: 1, appliedIntentRevision: 1, runtimeUiPhase: 'off', runtimeStatus: 'off', deviceInfo: { deviceId: 'dev-1', platform: 'win32', version: '1.1.145' }, nodes: [] },
      get_session_summary: { authFrom: null, authFromKey: null, sessionAvailable: false, deviceTokenAvailable: false },
      get_current_deep_links: [],
    },
  });
  await load(page, base, '/');
  await page.waitForSelector('[data-scene="notice"]', { timeout: 15000 });
  const text = await page.textContent('[data-scene="notice"] .toast-text');
  expect(text === 'Command native_device_login not found', `notice: ${text}`);
  await page.waitForSelector('[data-scene="boot-loading"]', { state: 'detached', timeout: 15000 });
  await shot(page, 'notice-missing-command');
  expect((await page.textContent('#app h1')) === readPack('EN')['route.home'], 'the interface is not shown');
  expect((await violations(page)).length === 0, 'policy violations');
  expect(problems.length === 0, problems.join('; '));
});

// A healthy desktop for the screens of the settings and diagnostics: start-up
// ready, nothing blocked, a device session.
const readyDesktop = (extra = {}) => ({
  cache_clear_uses_coordinator: true,
  get_local_startup_status: { ...limitedReport, phase: 'ready', networkRequestsAllowed: true, events: [] },
  get_security_posture: { checked: true, blocked: false, findings: [], checkedAt: null },
  get_settings: { revision: 1, settings: { language: 'EN', proxyType: 'tun', proxyMode: 'rule', killSwitchEnabled: false, controlPlaneDirectDomains: [], requestRules: [], networkProfile: 'stable', nodeQualitySamplingEnabled: true, limitedMuxEnabled: false } },
  get_runtime_state: { intentRevision: 1, appliedIntentRevision: 1, runtimeUiPhase: 'off', runtimeStatus: 'off', deviceInfo: { deviceId: 'dev-1', platform: 'win32', version: '1.1.145' }, nodes: [] },
  get_session_summary: { authFrom: 'account', authFromKey: 'alice', sessionAvailable: true, deviceTokenAvailable: true },
  sync_native_client_session: { summary: { authFrom: 'account', authFromKey: 'alice', sessionAvailable: true, deviceTokenAvailable: true }, applied: true, epoch: 1, unauthorized: false },
  ensure_startup_recovery_ready: { status: 'Clean', networkRequestsAllowed: true, baselineFailureReason: null },
  perform_api_request: { code: 200, msg: '', data: [] },
  get_session_operation_epoch: 1,
  apply_nodes: { committed: true, runtimeState: null },
  get_cache_clear_status: null,
  get_manual_diagnostics_state: { active: false, eventCount: 0, activeTestCase: null, reportId: null, startedAt: null, reportPath: null },
  get_current_deep_links: [],
  'plugin:window|current_monitor': null,
  'plugin:window|primary_monitor': null,
  ...extra,
});

async function screen(page, base, path, selector) {
  await load(page, base, path);
  await page.waitForSelector('[data-scene="boot-loading"]', { state: 'detached', timeout: 15000 });
  if (selector) await page.waitForSelector(selector, { timeout: 15000 });
}

async function clean(page, problems) {
  const seen = await violations(page);
  expect(seen.length === 0, `policy violations: ${seen.join('; ')}`);
  expect(problems.length === 0, problems.join('; '));
}

test('the cache-clear panel shows the worker\'s failed status with retry and close', async ({ browser, base, shot }) => {
  const { page, problems } = await openPage(browser, {
    bridge: readyDesktop({
      get_cache_clear_status: {
        operationId: 'op-1', revision: 4, generation: 2, phase: 'failed', workerActive: false, authResetStarted: true,
        errorCode: 'mutation_busy', canRetry: true, cacheDeferred: false, clearProgramRouting: true,
        programRoutingResetStarted: true, programRoutingCleared: false, source: 'settings',
      },
    }),
  });
  await screen(page, base, '/setting', '[data-scene="cache-clear"]');
  const pack = readPack('EN');
  const panel = await page.textContent('[data-scene="cache-clear"]');
  for (const key of ['cacheClear.failed', 'cacheClear.mutationBusy', 'cacheClear.authPartial', 'cacheClear.programRoutingPartial', 'common.retry', 'common.close']) {
    expect(panel.includes(pack[key]), `the panel lacks ${key}: ${panel}`);
  }
  await shot(page, 'cache-clear-panel');
  await page.click(`[data-scene="cache-clear"] >> text=${pack['common.close']}`);
  await page.waitForSelector('[data-scene="cache-clear"]', { state: 'detached' });
  await clean(page, problems);
});

test('Settings and General settings show their sections', async ({ browser, base, shot }) => {
  const { page, problems } = await openPage(browser, { bridge: readyDesktop() });
  const pack = readPack('EN');
  await screen(page, base, '/setting', '[data-screen="setting"]');
  await page.waitForSelector('[data-section="account"]');
  for (const key of ['general.typeTitle', 'setting.language', 'setting.logout', 'setting.recoverNetwork', 'setting.clearCacheRestart']) {
    expect((await page.textContent('[data-screen="setting"]')).includes(pack[key]), `Settings lacks ${key}`);
  }
  await shot(page, 'settings', { fullPage: true });
  await screen(page, base, '/general-settings', '[data-screen="general-settings"]');
  const killSwitch = await page.$eval('[data-row="kill-switch"] input', (input) => [input.checked, input.disabled]);
  expect(!killSwitch[0] && killSwitch[1], `kill switch ${killSwitch}`);
  await shot(page, 'general-settings', { fullPage: true });
  await clean(page, problems);
});

test('Language in FA lists the 15 languages right to left', async ({ browser, base, shot }) => {
  const { page, problems } = await openPage(browser, { language: 'FA', bridge: readyDesktop() });
  await screen(page, base, '/language', '.language-list');
  await page.waitForFunction((title) => document.querySelector('#app h1')?.textContent === title, readPack('FA')['route.language']);
  const count = await page.$$eval('.language-list button', (buttons) => buttons.length);
  expect(count === 15, `${count} languages`);
  expect((await page.evaluate(() => document.documentElement.dir)) === 'rtl', 'not right to left');
  await shot(page, 'language-screen-fa');
  await clean(page, problems);
});

test('Diagnostics unlock from the About version line and show the build\'s texts', async ({ browser, base, shot }) => {
  const { page, problems } = await openPage(browser, { bridge: readyDesktop() });
  const pack = readPack('EN');
  await screen(page, base, '/diagnostics', '[data-screen="about"]');
  expect((await page.textContent('[data-scene="notice"] .toast-text')) === pack['diagnostics.unlock.required'], 'no locked notice');
  for (let tap = 0; tap < 10; tap += 1) await page.click('[data-action="version-line"]');
  // The unlock lasts the page's life: the route is followed inside the page.
  await page.evaluate(() => {
    history.pushState(null, '', '/diagnostics');
    dispatchEvent(new PopStateEvent('popstate'));
  });
  await page.waitForSelector('[data-screen="diagnostics"]', { timeout: 15000 });
  await page.click(`text=${pack['diagnostics.run']}`);
  await page.waitForSelector('.settings-error');
  const error = await page.textContent('.settings-error');
  expect(error === 'Command run_full_diagnostics not found', `run error: ${error}`);
  await shot(page, 'diagnostics');
  await clean(page, problems);
});

// Each text of the one-click run's step list that runs out of its cell:
// "<step>: <text> <px>" (the text's drawn box against the cell's padding
// box), or a cell that scrolls.
const cellsOverflowing = () => {
  const out = [];
  document.querySelectorAll('[data-section=full-run] .steps li').forEach((cell) => {
    const box = cell.getBoundingClientRect();
    const style = getComputedStyle(cell);
    // The content area's own scale shrinks the drawn boxes, not the computed padding.
    const scale = box.width / cell.offsetWidth;
    const left = box.left + parseFloat(style.paddingLeft) * scale;
    const right = box.right - parseFloat(style.paddingRight) * scale;
    if (cell.scrollWidth > cell.clientWidth) out.push(`${cell.dataset.step}: scrolls by ${cell.scrollWidth - cell.clientWidth}`);
    cell.querySelectorAll('span').forEach((span) => {
      const range = document.createRange();
      range.selectNodeContents(span);
      const text = range.getBoundingClientRect();
      if (text.left < left - 0.5 || text.right > right + 0.5) {
        out.push(`${cell.dataset.step}: ${span.textContent} ${Math.max(left - text.left, text.right - right).toFixed(1)}`);
      }
    });
  });
  return out;
};

const RUN_STEPS = ['start', 'preflight', 'public-ip-before', 'connect', 'wait-connected', 'runtime-after', 'throughput',
  'public-ip-after', 'traffic', 'recovery', 'final-snapshot', 'report', 'done'];

test('every step of the run keeps its name and each status word inside its cell, in every language', async ({ browser, base, shot }) => {
  const codes = readdirSync(packsFolder).map((file) => file.replace(/\.json$/, '').toUpperCase()).sort();
  expect(codes.length === 15, `${codes.length} packs`);
  const overflowing = [];
  for (const code of codes) {
    const pack = readPack(code);
    const { page, problems } = await openPage(browser, { language: code, bridge: readyDesktop({ run_full_diagnostics: { __pending: true } }) });
    await screen(page, base, '/about', '[data-action="version-line"]');
    for (let tap = 0; tap < 10; tap += 1) await page.click('[data-action="version-line"]');
    await page.evaluate(() => {
      history.pushState(null, '', '/diagnostics');
      dispatchEvent(new PopStateEvent('popstate'));
    });
    await page.click(`[data-section="full-run"] button >> text=${pack['diagnostics.run']}`);
    await page.waitForFunction(() => window.__pyrroxScripted.listening('diagnostic-progress'));
    // Every step before the last shows one status word, then the next; the last one runs.
    for (const [status, key] of [['failed', 'progressFailed'], ['warn', 'progressWarn'], ['skipped', 'progressSkipped'], ['done', 'progressDone']]) {
      await page.evaluate(({ steps, status }) => {
        steps.forEach((step, index) => {
          const last = index === steps.length - 1;
          window.__pyrroxScripted.emit('diagnostic-progress', {
            step, label: step, status: last ? 'running' : status === 'skipped' ? 'done' : status,
            current: index + 1, total: 13, message: null, skipped: !last && status === 'skipped', at: '',
          });
        });
      }, { steps: RUN_STEPS, status });
      await page.waitForFunction(
        (word) => document.querySelector('[data-step="start"] span:last-child')?.textContent === word,
        pack[`diagnostics.${key}`],
      );
      for (const found of await page.evaluate(cellsOverflowing)) overflowing.push(`${code} ${status} ${found}`);
      if (status === 'failed' && (code === 'DE' || code === 'AR')) await shot(page, `run-steps-failed-${code.toLowerCase()}`);
    }
    await clean(page, problems);
    // One language's page at a time.
    await page.context().unrouteAll({ behavior: 'ignoreErrors' }).catch(() => undefined);
    await page.context().close();
  }
  expect(overflowing.length === 0, overflowing.join('; '));
});

test('the document window page shows injected html in a frame that may only open pop-ups', async ({ browser, base, shot }) => {
  const { page, problems } = await openPage(browser);
  const html = '<h1>用户协议</h1><p>Terms</p><script>parent.__framed = true</script>';
  await page.addInitScript((value) => {
    window.__DOCUMENT_VIEWER__ = { title: 'Terms', url: 'https://docs.example/terms', html: value };
  }, html);
  const response = await page.goto(base + '/document-viewer.html', { waitUntil: 'load' });
  expect(/script-src 'self'[^;]* 'sha256-/.test(response.headers()['content-security-policy'] ?? ''), 'the page\'s script is not hashed');
  await page.waitForSelector('#viewer-frame:not([hidden])');
  const frame = await page.$eval('#viewer-frame', (element) => ({ sandbox: element.getAttribute('sandbox'), source: element.srcdoc }));
  expect(frame.sandbox === 'allow-popups', `sandbox "${frame.sandbox}"`);
  expect(!frame.source.includes('<script') && frame.source.includes('<base href="https://docs.example/terms">'), 'scripts kept or no base');
  expect((await page.title()) === 'Terms' && (await page.textContent('#viewer-title')) === 'Terms', 'title');
  const inner = page.frames().find((candidate) => candidate !== page.mainFrame());
  expect(inner && (await inner.textContent('h1')) === '用户协议', 'the frame does not show the document');
  expect(!(await page.evaluate(() => window.__framed === true)), 'a script of the document ran');
  await shot(page, 'document-window');
  await page.evaluate(() => {
    window.__DOCUMENT_VIEWER__ = { title: '', url: 'https://docs.example/other', html: '' };
    dispatchEvent(new CustomEvent('document-viewer:update', { detail: window.__DOCUMENT_VIEWER__ }));
  });
  expect((await page.textContent('#viewer-note')) === '内容加载失败' && (await page.title()) === 'Document Viewer', 'no failure text');
  await page.evaluate(() => dispatchEvent(new CustomEvent('document-viewer:update', { detail: { title: '', url: '', html: '' } })));
  expect((await page.textContent('#viewer-note')) === '文档地址缺失', 'no missing-address text');
  await shot(page, 'document-window-missing');
  await clean(page, problems);
});

// The page a person uses, in browser preview against the fake service: Home
// with its node strip, the Nodes screen and the sign-in screen.
for (const code of ['EN', 'AR']) {
  test(`browser preview in ${code} shows Home, Nodes and Login`, async ({ browser, base, shot }) => {
    const pack = readPack(code);
    const { page, problems } = await openPage(browser, { language: code });
    await load(page, base, '/');
    await page.waitForSelector('[data-scene="boot-loading"]', { state: 'detached', timeout: 15000 });
    await page.waitForFunction(() => document.querySelectorAll('.node-chip').length === 2, null, { timeout: 30000 });
    // The service's notice shows once the session's data are there, as text, and closes for good.
    await page.waitForSelector('[data-scene="home-notice"]', { timeout: 15000 });
    expect((await page.textContent('[data-scene="home-notice"] h2')) === 'Welcome', 'the home notice title');
    await shot(page, `home-notice-${code.toLowerCase()}`);
    await page.click(`[data-scene="home-notice"] >> text=${pack['common.close']}`);
    await page.waitForSelector('[data-scene="home-notice"]', { state: 'detached' });
    const strip = await page.$$eval('.node-chip', (chips) => chips.map((chip) => chip.textContent));
    expect(strip.join() === 'Tokyo,Paris', `node strip: ${strip.join()}`);
    expect((await page.textContent('.connect-state')) === pack['toggle.off'], 'the button does not say "not connected"');
    expect((await page.textContent('.sidebar')).includes(pack['route.nodes']), 'no sidebar');
    await shot(page, `home-${code.toLowerCase()}`);
    await page.click('.current-node');
    await page.waitForFunction(() => window.location.pathname === '/nodes' && document.querySelectorAll('.node-row').length === 2, null, { timeout: 15000 });
    expect((await page.textContent('.nodes h2')) === pack['node.freeRoute'], 'no free group');
    await shot(page, `nodes-${code.toLowerCase()}`);
    await page.click(`.identity-chip`);
    await page.click(`.identity-actions button`);
    await page.waitForSelector('form input[name="identifier"]', { timeout: 15000 });
    expect((await page.$('.sidebar')) === null && (await page.$('.identity-chip')) === null, 'the sign-in screen shows sidebar or chip');
    await shot(page, `login-${code.toLowerCase()}`);
    expect((await violations(page)).length === 0, `policy violations: ${(await violations(page)).join('; ')}`);
    expect(problems.length === 0, problems.join('; '));
  });
}

// The account service of the desktop cases below, by path.
const envelope = (data) => ({ code: 200, msg: '', data });
const desktopService = (extra = {}) => ({
  '/miniapi/user/info': envelope({ id: 42, username: 'alice2024', email: 'alice@example.com', group_name: 'vip', plan_name: 'Gold', expired_at: 1830000000 }),
  '/miniapi/client/appSubscribe': envelope([
    { name: 'Tokyo', url: 'vless://11111111-2222-3333-4444-555555555555@tokyo.example:443', groups: ['free'] },
    { name: 'Paris', url: 'vless://11111111-2222-3333-4444-555555555555@paris.example:443', groups: ['vip'] },
  ]),
  '/miniapi/passport/auth/protocol': envelope({ 'en-US': { privacy_policy: 'https://pyrrox.example/privacy-policy', user_policy: 'https://pyrrox.example/user-policy', tg_url: 'https://t.example/pyrrox' } }),
  '/api/v1/passport/comm/checkAppUpdate': envelope({ windows: { version: '1.1.145', download_url: 'https://release-assets.code-host.example/pyrrox.exe' } }),
  ...extra,
});
const connectedView = (startedAt) => ({
  intentRevision: 3, appliedIntentRevision: 3, runtimeUiPhase: 'connected', runtimeStatus: 'connected', proxyStatus: 'on', sessionActive: true,
  activeNodeId: 'Tokyo', connectionStartedAt: startedAt, lastTransitionAt: startedAt,
  deviceInfo: { deviceId: 'dev-1', platform: 'win32', version: '1.1.145', liveChatUrl: 'https://chat.pyrrox.example/' },
  nodes: [
    { id: 'Tokyo', name: 'Tokyo', icon: null, ipStrategy: 'ipv4', delay: 42, valid: true, invalidReason: null, allows: ['free'] },
    { id: 'Paris', name: 'Paris', icon: null, ipStrategy: 'ipv4', delay: 88, valid: true, invalidReason: null, allows: ['vip'] },
  ],
});

test('Home shows the traffic of a connected session, its clock and the trend chart', async ({ browser, base, shot }) => {
  const startedAt = new Date(Date.now() - (1 * 3600 + 2 * 60 + 3) * 1000).toISOString();
  const snapshot = (downRate, upRate, n) => ({ downTotal: 734003200 + n * 1048576, upTotal: 52428800 + n * 65536, downRate, upRate, source: 'singBoxStats', rateState: 'measured', sampleAgeMs: 200, failureReason: null });
  const { page, problems } = await openPage(browser, {
    bridge: readyDesktop({
      get_runtime_state: connectedView(startedAt),
      __service: desktopService(),
      get_traffic_snapshot: { __cycle: [snapshot(1258291, 96256, 0), snapshot(2411724, 180224, 1), snapshot(3984588, 262144, 2), snapshot(1887436, 122880, 3), snapshot(3145728, 204800, 4)] },
    }),
  });
  // The page's clock is the test's: the chart's five samples, two seconds
  // apart, are run through at once instead of waited for.
  await page.clock.install();
  await screen(page, base, '/', '.traffic-card');
  await page.waitForFunction(() => document.querySelector('[data-field="down-rate"]')?.textContent.includes('MB/s'), null, { timeout: 10000 });
  await page.clock.runFor(10500);
  const clock = await page.textContent('[data-field="session-clock"]');
  expect(/^01:02:\d\d$/.test(clock), `session clock: ${clock}`);
  const totals = await page.textContent('[data-field="down-total"]');
  expect(/ MB$/.test(totals), `download total: ${totals}`);
  const points = await page.$eval('.traffic-line-down', (line) => line.getAttribute('points').split(' ').length);
  expect(points >= 4, `chart points: ${points}`);
  const labels = await page.$$eval('.traffic-axis li', (items) => items.map((item) => item.textContent));
  expect(labels.length === 4 && labels[0] === '4.77 MB/s' && labels[3] === '0.00 B/s', `axis: ${labels.join(', ')}`);
  await shot(page, 'home-traffic');
  await clean(page, problems);
});

test('Plans, a plan chosen, and Orders of an account', async ({ browser, base, shot }) => {
  const prices = [
    { key: 'month_price', price: 999, time: 1 },
    { key: 'quarter_price', price: 2599, time: 3, discount: 13 },
    { key: 'year_price', price: 8999, time: 12, discount: 25, give_day: 30 },
    { key: 'week_price', price: 299 },
  ];
  const at = Math.floor(Date.parse('2026-12-01T09:30:00Z') / 1000);
  const { page, problems } = await openPage(browser, {
    bridge: readyDesktop({
      __service: desktopService({
        '/miniapi/user/plan/fetch': envelope([
          { id: 1, name: 'Gold', content: 'Premium routes on every continent', prices },
          { id: 2, name: 'Silver', content: 'Fast routes for one device', prices: prices.slice(0, 2) },
        ]),
        '/miniapi/user/order/fetch': envelope([
          { plan: { name: 'Gold' }, period: 'year_price', trade_no: '2026120109300001', status: 0, payment_name: 'Card', total_amount: 8999, created_at: at, paid_at: null, updated_at: at },
          { plan: { name: 'Gold' }, period: 'month_price', trade_no: '2026110109300001', status: 1, payment_name: 'Card', total_amount: 999, created_at: at - 2592000, paid_at: at - 2591000, updated_at: at - 2591000 },
          { plan: { name: 'Silver' }, period: 'quarter_price', trade_no: '2026100109300001', status: 2, payment_name: 'Wallet', total_amount: 2599, created_at: at - 5184000, paid_at: null, updated_at: at - 5180000 },
        ]),
      }),
    }),
  });
  const pack = readPack('EN');
  await screen(page, base, '/plans', '.plan-option');
  const options = await page.$$eval('.plan-option .plan-period', (items) => items.map((item) => item.textContent));
  expect(options.join('|') === [pack['period.month'], pack['period.quarter'], pack['period.year']].join('|'), `options: ${options.join(', ')}`);
  expect((await page.textContent('.plan-options')).includes('$89.99'), 'the year price is not shown in dollars');
  await page.click('.plan-option:nth-child(3)');
  await shot(page, 'plans');
  await page.click(`.plan-tab >> text=Silver`);
  await page.waitForSelector('[role="alertdialog"]');
  expect((await page.textContent('[role="alertdialog"]')).includes(pack['plans.overrideTitle']), 'no confirmation for another plan');
  await shot(page, 'plans-override');
  await page.click(`[role="alertdialog"] >> text=${pack['common.cancel']}`);
  await screen(page, base, '/orders', '.orders-table');
  const rows = await page.$$eval('.orders-table tbody tr', (trs) => trs.map((tr) => tr.textContent));
  expect(rows.length === 3 && rows[0].includes(pack['orders.status.pending']) && rows[0].includes(pack['orders.pay']), `orders: ${rows.join(' / ')}`);
  expect(/\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d/.test(rows[1]), `order time: ${rows[1]}`);
  await shot(page, 'orders');
  await clean(page, problems);
});

test('Invite shows the code, the link and its QR code', async ({ browser, base, shot }) => {
  const joined = Math.floor(Date.parse('2026-11-20T12:00:00Z') / 1000);
  const { page, problems } = await openPage(browser, {
    bridge: readyDesktop({
      __service: desktopService({
        '/miniapi/user/invite/fetch': envelope({ codes: [{ code: 'PYR0X42', url: 'https://pyrrox.example/r/PYR0X42' }], invite_user: 3, grant_reward: 72 }),
        '/miniapi/user/invite/inviteUser': envelope([{ id: 1001, created_at: joined }, { id: 1002, created_at: joined + 86400 }, { id: 1003, created_at: joined + 172800 }]),
      }),
    }),
  });
  await screen(page, base, '/invite', '[data-field="qr"]');
  const size = await page.$eval('[data-field="qr"]', async (img) => {
    await img.decode();
    return [img.naturalWidth, img.naturalHeight];
  });
  expect(size[0] === 512 && size[1] === 512, `QR code of ${size.join('x')}`);
  expect((await page.textContent('[data-field="reward"]')) === '72 hours', 'the reward is not in hours');
  await shot(page, 'invite');
  await clean(page, problems);
});

test('About offers an update in EN and forces one in FA', async ({ browser, base, shot }) => {
  const update = (force) => ({
    __service: desktopService({
      '/api/v1/passport/comm/checkAppUpdate': envelope({ windows: { version: '1.2.0', download_url: 'https://release-assets.code-host.example/pyrrox-1.2.0.exe', force } }),
    }),
  });
  const en = await openPage(browser, { bridge: readyDesktop(update(false)) });
  const pack = readPack('EN');
  await screen(en.page, base, '/about', '[data-scene="update-offer"]');
  expect((await en.page.textContent('[data-field="version-change"]')) === 'v1.1.145 -> v1.2.0', 'the version change');
  expect((await en.page.textContent('[data-action="version-line"]')) === 'v1.1.145', 'the version line');
  await shot(en.page, 'about-update');
  await en.page.click(`[data-scene="update-offer"] >> text=${pack['about.skipUpdate']}`);
  await en.page.waitForSelector('[data-scene="update-offer"]', { state: 'detached' });
  expect((await en.page.textContent('[data-scene="notice"]')).includes(pack['about.skipUpdateNotice']), 'the skip notice');
  await shot(en.page, 'about-update-skipped');
  await clean(en.page, en.problems);

  const fa = await openPage(browser, { language: 'FA', bridge: readyDesktop({ ...update(true), get_settings: { revision: 1, settings: { language: 'FA' } } }) });
  const farsi = readPack('FA');
  await screen(fa.page, base, '/about', '[data-scene="update-force"]');
  const dialog = await fa.page.textContent('[data-scene="update-force"]');
  expect(dialog.includes(farsi['update.force.title']) && dialog.includes(farsi['update.force.download']), `forced dialog: ${dialog}`);
  expect((await fa.page.$$('[data-scene="update-force"] button')).length === 1, 'the forced dialog offers more than the download');
  await shot(fa.page, 'about-update-forced-fa');
  await clean(fa.page, fa.problems);
});

test('browser preview signs in with an account and connects (simulated)', async ({ browser, base, shot }) => {
  const pack = readPack('EN');
  const { page, problems } = await openPage(browser);
  const before = loggedRequests().length;
  await load(page, base, '/login?returnTo=%2Fnodes');
  await page.waitForSelector('[data-scene="boot-loading"]', { state: 'detached', timeout: 15000 });
  // The device session's home notice comes first, once; closed, it stays closed.
  await page.waitForSelector('[data-scene="home-notice"]', { timeout: 15000 });
  const notice = await page.textContent('[data-scene="home-notice"]');
  expect(notice.includes('Welcome') && notice.includes('Service notice'), `home notice: ${notice}`);
  await page.click(`[data-scene="home-notice"] >> text=${pack['common.close']}`);
  await page.waitForSelector('[data-scene="home-notice"]', { state: 'detached' });
  await page.fill('input[name="identifier"]', 'alice2024');
  await page.fill('input[name="password"]', 'wrongpass1');
  await page.check('.policy input');
  await page.click('form button[type="submit"]');
  await page.waitForSelector('.form-error', { timeout: 15000 });
  // The service's answer it knows, in the page's own words.
  expect((await page.textContent('.form-error')) === pack['api.answer.incorrectCredentials'], `error: ${await page.textContent('.form-error')}`);
  await page.fill('input[name="password"]', 'secret123');
  await page.click('form button[type="submit"]');
  await page.waitForFunction(() => window.location.pathname === '/nodes', null, { timeout: 15000 });
  const login = loggedRequests().slice(before).filter((request) => request.path === '/miniapi/passport/auth/login').at(-1);
  const form = Object.fromEntries(login.form);
  expect(form.username === 'alice2024' && form.email === '' && form.password === 'secret123', `login form ${JSON.stringify(form)}`);
  await page.waitForFunction(() => document.querySelector('.identity-name')?.textContent === 'alice2024', null, { timeout: 15000 });
  await page.click('.sidebar a[href="/"]');
  await page.waitForSelector('.connect-button:not([disabled])', { timeout: 15000 });
  await page.click('.connect-button');
  await page.waitForFunction((text) => document.querySelector('.connect-state')?.textContent === text, pack['toggle.on'], { timeout: 15000 });
  await shot(page, 'preview-connected');
  const stored = await page.evaluate(() => ({ local: Object.keys(localStorage), session: Object.keys(sessionStorage) }));
  // No session anywhere: only the language and the mark of the notice the person closed.
  expect(stored.session.length === 0 && stored.local.every((key) => key === 'pyrrox.language' || key === 'pyrrox.home-notice.read'), `storage written: ${JSON.stringify(stored)}`);
  expect((await violations(page)).length === 0, `policy violations: ${(await violations(page)).join('; ')}`);
  expect(problems.length === 0, problems.join('; '));
});


// ------------------------------------------------------- program routing

// The native program-routing state with `count` rules of every kind.
const programRules = (count) =>
  Array.from({ length: count }, (_, i) => {
    const kind = i % 3 === 0 ? 'processName' : i % 3 === 1 ? 'executableDirectory' : 'executablePath';
    const name = `tool${String(i).padStart(3, '0')}.exe`;
    const folder = `C:\\Programs\\Vendor${i % 17}\\App${i}`;
    return {
      id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
      enabled: i % 5 !== 0,
      displayName: i % 7 === 0 ? `Custom ${i}` : name,
      titleSource: i % 7 === 0 ? 'custom' : 'automatic',
      primaryExePath: kind === 'processName' ? null : `${folder}\\${name}`,
      matchKind: kind,
      matchValue: kind === 'processName' ? name : kind === 'executableDirectory' ? folder : `${folder}\\${name}`,
      relatedExecutables: i % 11 === 0 ? [`${folder}\\helper${i}.exe`] : [],
      action: ['proxy', 'direct', 'reject'][i % 3],
    };
  });

const programState = (rules) => ({
  snapshot: { revision: 3, settings: { enabled: true, unmatchedAction: 'proxy', rules } },
  intentRevision: 2, appliedIntentRevision: 2, desiredRunning: true, sessionActive: true, actualProxyType: 'tun',
  configuredProxyType: 'tun', runtimeUiPhase: 'connected', live: true, pending: false, applying: false, failed: false,
  observationLimited: false, syncError: null, preloadMissing: false, supported: true,
  receipt: { enabled: true, enabledRuleCount: rules.filter((rule) => rule.enabled).length },
  hot: {
    available: true, instance: 'k1', phase: 'applied', desiredEnabled: true, confirmedEnabled: true, modeRevision: 1,
    confirmedModeRevision: 1, stateRevision: 4, controlRevision: 1, modeError: null, error: null, contentReady: true,
    contentError: null, partial: false, cleanupPending: false, cleanupState: 'notRequired', queuedRevision: null,
    stage: null, accepted: { sourceSavedRevision: 3 },
  },
});

const programDesktop = (rules) =>
  readyDesktop({
    get_runtime_state: { intentRevision: 2, appliedIntentRevision: 2, runtimeUiPhase: 'connected', runtimeStatus: 'connected', deviceInfo: { deviceId: 'dev-1', platform: 'win32', version: '1.1.145' }, nodes: [] },
    get_program_routing_state: programState(rules),
    set_program_routing_quit_bridge: null,
    get_program_icon: null,
    list_running_programs: {
      candidates: [
        { id: '1', name: 'browser.exe', executablePath: 'C:\\Program Files\\Browser\\browser.exe', directory: 'C:\\Program Files\\Browser', instances: 4 },
        { id: '2', name: 'chat.exe', executablePath: 'C:\\Users\\alice\\AppData\\Local\\Chat\\chat.exe', directory: 'C:\\Users\\alice\\AppData\\Local\\Chat', instances: 1 },
        { id: '3', name: '<b>odd</b>.exe', executablePath: 'D:\\Games\\<b>odd</b>.exe', directory: 'D:\\Games', instances: 1 },
      ],
      limited: true,
    },
    list_related_programs: { candidates: [], limited: false },
    get_program_connections: {
      connections: [
        { id: 'c1', processPath: 'C:\\Program Files\\Browser\\browser.exe', destination: '203.0.113.7', destinationPort: '443', chains: ['selected-proxy'] },
        { id: 'c2', processPath: 'C:\\Users\\alice\\AppData\\Local\\Chat\\chat.exe', destination: '2001:db8::25', destinationPort: '5222', chains: ['direct'] },
        { id: 'c3', processPath: null, destination: 'updates.example', destinationPort: '80', chains: ['reject'] },
        { id: 'c4', processPath: 'C:\\Tools\\mixed.exe', destination: '192.168.1.10', destinationPort: '8080', chains: ['proxy', 'direct'] },
      ],
      limitedReason: null,
      sessionKey: 'session-1',
    },
  });

test('the program-routing screen: rule list, dialog and connections tab', async ({ browser, base, shot }) => {
  const { page, problems } = await openPage(browser, { bridge: programDesktop(programRules(25)) });
  const pack = readPack('EN');
  await screen(page, base, '/program-routing', '.pr-rule');
  await page.waitForFunction((text) => document.querySelector('.pr-status')?.textContent?.startsWith(text), pack['program.hotApplied']);
  const rows = await page.$$eval('.pr-rule', (items) => items.length);
  expect(rows === 10, `the first page shows ${rows} rules`);
  const range = await page.textContent('.pr-pager');
  expect(range.includes(pack['program.range'].replace('{current}', '1').replace('{count}', '3')), `pager: ${range}`);
  await shot(page, 'program-routing-rules', { fullPage: true });

  await page.click(`button:text-is("${pack['type.requestRules.add']}")`);
  await page.waitForSelector('[data-scene="rule-dialog"] .pr-candidates li');
  const dialog = await page.textContent('[data-scene="rule-dialog"]');
  expect(dialog.includes('<b>odd</b>.exe'), 'a program name from the native side is shown as text');
  expect((await page.$$('[data-scene="rule-dialog"] b')).length === 0, 'a program name became markup');
  expect(dialog.includes(pack['program.limited']), 'the limited note is missing');
  await page.click('[data-scene="rule-dialog"] .pr-candidates li:first-child input');
  await shot(page, 'program-routing-dialog');
  await page.keyboard.press('Escape');
  await page.waitForSelector('[data-scene="rule-dialog"]', { state: 'detached' });

  await page.click(`[role="tab"]:text-is("${pack['program.connections']}")`);
  await page.waitForSelector('.pr-table tbody tr');
  const cells = await page.$$eval('.pr-table tbody tr', (trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent)));
  const want = [
    ['browser.exe', '203.0.113.7:443', pack['program.vpnAction']],
    ['chat.exe', '[2001:db8::25]:5222', pack['program.directAction']],
    [pack['program.unknownProcess'], 'updates.example:80', pack['type.requestRules.block']],
    ['mixed.exe', '192.168.1.10:8080', pack['program.exitUnknown']],
  ];
  expect(JSON.stringify(cells) === JSON.stringify(want), `connections: ${JSON.stringify(cells)}`);
  await shot(page, 'program-routing-connections');
  const calls = await page.evaluate(() => window.__pyrroxScripted.calls.map((call) => [call.command, call.args]));
  expect(calls.some(([command, args]) => command === 'set_program_routing_quit_bridge' && args.ready === true), 'the quit bridge was not made ready');

  await screen(page, base, '/', '[data-summary="program-routing"]');
  await page.waitForFunction((text) => document.querySelector('[data-summary="program-routing"]')?.textContent?.includes(text), pack['program.hotApplied']);
  const summary = await page.textContent('[data-summary="program-routing"]');
  expect(summary.includes('· 20'), `the Home summary lacks the enabled rule count: ${summary}`);
  await shot(page, 'program-routing-home-summary');
  await clean(page, problems);
});

test('the program-routing screen in AR runs right to left', async ({ browser, base, shot }) => {
  const { page, problems } = await openPage(browser, { language: 'AR', bridge: programDesktop(programRules(12)) });
  const pack = readPack('AR');
  await screen(page, base, '/program-routing', '.pr-rule');
  await page.waitForFunction((title) => document.querySelector('#app h1')?.textContent === title, pack['route.program']);
  expect((await page.getAttribute('html', 'dir')) === 'rtl', 'the page is not right to left');
  const tabs = await page.$$eval('[role="tab"]', (items) => items.map((item) => item.textContent));
  expect(JSON.stringify(tabs) === JSON.stringify([pack['program.rules'], pack['program.connections']]), `tabs: ${tabs}`);
  await shot(page, 'program-routing-rules-ar', { fullPage: true });
  await clean(page, problems);
});

test('program routing whose commands are not built keeps its load error and the page goes on', async ({ browser, base, shot }) => {
  const missing = (name) => ({ reject: `${name} is not available in this build` });
  const { page, problems } = await openPage(browser, {
    bridge: readyDesktop({
      get_program_routing_state: missing('get_program_routing_state'),
      set_program_routing_quit_bridge: null,
    }),
  });
  const pack = readPack('EN');
  await screen(page, base, '/program-routing', '[data-state="load-error"]');
  const error = await page.textContent('[data-state="load-error"]');
  expect(error === 'get_program_routing_state is not available in this build', `load error: ${error}`);
  expect((await page.textContent('.pr-status')) === pack['program.hotLimited'], 'status line');
  expect(await page.$eval(`button:text-is("${pack['type.requestRules.add']}")`, (button) => button.disabled), 'adding a rule is offered without rules');
  await shot(page, 'program-routing-unavailable');
  await clean(page, problems);
});

test('Program routing is for Windows only', async ({ browser, base, shot }) => {
  const { page, problems } = await openPage(browser, {
    bridge: readyDesktop({
      get_runtime_state: { intentRevision: 1, appliedIntentRevision: 1, runtimeUiPhase: 'off', runtimeStatus: 'off', deviceInfo: { deviceId: 'dev-1', platform: 'linux', version: '1.1.145' }, nodes: [] },
      set_program_routing_quit_bridge: null,
    }),
  });
  await screen(page, base, '/program-routing', '[data-state="windows-only"]');
  expect((await page.textContent('[data-state="windows-only"]')) === readPack('EN')['program.windowsOnly'], 'windows-only text');
  await clean(page, problems);
});

// -------------------------------------------------------------------- run

const { child: server, base } = await startServer();
const { child: accountService, base: accountBase } = await startAccountService(new URL(base).origin);
serviceBase = accountBase;
const launchArgs = typeof process.getuid === 'function' && process.getuid() === 0 ? ['--no-sandbox'] : [];
const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: launchArgs });
let passed = 0;
let failed = 0;
// `--first-paint`: instead of the cases, the time from navigation start to the
// Home page painted with its connect button (browser preview), ten loads, median.
const firstPaint = async () => {
  const times = [];
  const contentful = [];
  const paintedNow = () =>
    new Promise((resolve) =>
      requestAnimationFrame(() =>
        setTimeout(() => resolve([performance.now(), performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? -1]), 0),
      ),
    );
  for (let i = 0; i < 10; i++) {
    const { page } = await openPage(browser);
    await page.goto(base + '/', { waitUntil: 'load' });
    await page.waitForSelector('.connect-button', { timeout: 30000 });
    const [painted, fcp] = await page.evaluate(paintedNow);
    times.push(painted);
    contentful.push(fcp);
    // The boot's service calls end before the page goes.
    await page.waitForFunction(() => document.querySelectorAll('.node-chip').length > 0, null, { timeout: 30000 });
    for (const context of opened.splice(0)) await context.close().catch(() => undefined);
  }
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  console.log(`first paint of Home (ms, median of 10): ${median(times).toFixed(1)}; first contentful paint: ${median(contentful).toFixed(1)}`);
  console.log(`all: ${times.map((t) => t.toFixed(1)).join(' ')}`);
  passed = 1;
};
// `--bench-program-routing`: 500 rules on the program-routing screen; each of
// 20 rounds types another search and times filtering, sorting and drawing
// one page until the next frame is painted; the median.
const benchProgramRouting = async () => {
  const { page, problems } = await openPage(browser, { bridge: programDesktop(programRules(500)) });
  await screen(page, base, '/program-routing', '.pr-rule');
  const times = await page.evaluate(async () => {
    const input = document.querySelector('.pr-search');
    const terms = ['tool1', 'vendor', 'app4', 'custom', 'tool0', 'helper', 'programs', 'tool2', 'app', ''];
    const drawn = [];
    const painted = [];
    for (let i = 0; i < 20; i++) {
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      const started = performance.now();
      input.value = terms[i % terms.length];
      input.dispatchEvent(new Event('input', { bubbles: true }));
      // Preact draws in a microtask: the first task after it sees the new page in the document.
      await new Promise((resolve) => setTimeout(resolve, 0));
      void document.querySelector('.pr-rules').offsetHeight;
      drawn.push(performance.now() - started);
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      painted.push(performance.now() - started);
    }
    return { drawn, painted };
  });
  const shown = await page.$$eval('.pr-rule', (rows) => rows.length);
  expect(shown === 10, `the last round shows ${shown} rules`);
  await clean(page, problems);
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  console.log(
    `program routing, 500 rules: filter, sort and draw one page with layout (ms, median of 20): ${median(times.drawn).toFixed(1)}; ` +
      `until the next frame is painted: ${median(times.painted).toFixed(1)}`,
  );
  console.log(`drawn: ${times.drawn.map((t) => t.toFixed(1)).join(' ')}`);
  passed = 1;
};
try {
  if (process.argv.includes('--first-paint')) await firstPaint();
  else if (process.argv.includes('--bench-program-routing')) await benchProgramRouting();
  else for (const { name, body } of cases) {
    if (filter && !name.includes(filter)) continue;
    const shot = (page, label, options = {}) => page.screenshot({ path: join(outFolder, `${label}.png`), ...options });
    try {
      await body({ browser, base, shot });
      passed += 1;
      console.log(`ok   ${name}`);
    } catch (error) {
      failed += 1;
      console.log(`FAIL ${name}\n     ${error instanceof Error ? error.message : String(error)}`);
      const label = name.replace(/[^A-Za-z0-9]+/g, '-').replace(/^-|-$/g, '');
      for (const [index, context] of opened.entries()) {
        for (const page of context.pages()) {
          await page.screenshot({ path: join(outFolder, `failed-${label}-${index}.png`) }).catch(() => undefined);
        }
      }
    } finally {
      // Requests still routed to the fake service when a case ends (the home
      // notice, say) are let go instead of failing after their page closed.
      for (const context of opened.splice(0)) {
        await context.unrouteAll({ behavior: 'ignoreErrors' }).catch(() => undefined);
        await context.close().catch(() => undefined);
      }
    }
  }
} finally {
  await browser.close();
  server.removeAllListeners('exit');
  server.kill('SIGTERM');
  accountService.removeAllListeners('exit');
  accountService.kill('SIGTERM');
}
console.log(`browser: ${passed} passed, ${failed} failed (screenshots in ${outFolder})`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
