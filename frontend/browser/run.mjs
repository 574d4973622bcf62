// The browser layer of the front end's tests: Debian's chromium, driven by
// playwright-core, loads the built front end from the client's own asset
// table (tests/helpers/frontend_server: the application scheme's handler, its
// nonces and content security policy) on 127.0.0.1. Every case fails on a
// policy violation, a console error or an uncaught page error, and leaves a
// screenshot in the output folder.
//   node browser/run.mjs --server <frontend_server> --out <folder> [--chromium <path>] [case name filter]
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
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
const outFolder = option('--out');
const chromiumPath = option('--chromium', '/usr/bin/chromium');
const filter = process.argv.slice(2).filter((arg, i, all) => !arg.startsWith('--') && !all[i - 1]?.startsWith('--'))[0];
if (!serverPath || !outFolder) {
  console.error('usage: node browser/run.mjs --server <frontend_server> --out <folder> [--chromium <path>] [filter]');
  process.exit(2);
}
mkdirSync(outFolder, { recursive: true });

const readPack = (code) => JSON.parse(readFileSync(join(packsFolder, `${code.toLowerCase()}.json`), 'utf8'));

// ------------------------------------------------------------------ server

function startServer() {
  return new Promise((resolve, reject) => {
    const child = spawn(serverPath, [], { stdio: ['ignore', 'pipe', 'inherit'] });
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`frontend_server ended early (exit ${code})`)));
    createInterface({ input: child.stdout }).once('line', (line) => resolve({ child, base: line.trim() }));
  });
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
    if (!Object.prototype.hasOwnProperty.call(answers, command)) return Promise.reject(`Command ${command} not found`);
    return Promise.resolve(answers[command]);
  };
  const ipc = Object.freeze({
    invoke,
    listen: async (event) => {
      const id = await invoke('plugin:event|listen', { event });
      return () => invoke('plugin:event|unlisten', { event, eventId: id });
    },
  });
  Object.defineProperty(window, '__PYRROX_IPC__', { value: ipc, writable: false, configurable: false });
  window.__pyrroxScripted = { calls, posted, ipc };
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

async function openPage(browser, { language, bridge } = {}) {
  const context = await browser.newContext({ viewport: { width: 1152, height: 756 }, locale: 'en-US' });
  opened.push(context);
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
  await load(page, base, '/plans');
  expect((await page.textContent('#app h1')) === readPack('EN')['route.plans'], 'a deep route did not get the page');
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

// -------------------------------------------------------------------- run

const { child: server, base } = await startServer();
const launchArgs = typeof process.getuid === 'function' && process.getuid() === 0 ? ['--no-sandbox'] : [];
const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: launchArgs });
let passed = 0;
let failed = 0;
try {
  for (const { name, body } of cases) {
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
      for (const context of opened.splice(0)) await context.close().catch(() => undefined);
    }
  }
} finally {
  await browser.close();
  server.removeAllListeners('exit');
  server.kill('SIGTERM');
}
console.log(`browser: ${passed} passed, ${failed} failed (screenshots in ${outFolder})`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
