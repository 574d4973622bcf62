import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  accountLogin,
  changePassword,
  loginIdentity,
  resetForgottenPassword,
  sendResetCode,
  signOut,
  signUp,
  startCountdown,
} from '../src/flows/signIn';
import { deviceLogin, loadInitialNodeList, watchSessionResync } from '../src/flows/sessionFlows';
import { appStore } from '../src/store/appState';
import { isReturnTarget, loginPath, passesGuard, returnTargetOf } from '../src/router/guards';
import { routeFor } from '../src/router/paths';
import { ACCOUNT, DEVICE, fail, installDesktop, type Desktop } from './support/desktop';
import { resetPage } from './support/reset';

let desktop: Desktop | null = null;
beforeEach(() => {
  resetPage();
  appStore.set({ deviceInfo: { ...appStore.get().deviceInfo, deviceId: 'dev-1' } });
});
afterEach(() => {
  desktop?.uninstall();
  desktop = null;
  vi.useRealTimers();
});

const settle = async () => {
  for (let i = 0; i < 30; i++) await Promise.resolve();
};
const argsOf = (d: Desktop, command: string) => d.calls.filter((call) => call.command === command).map((call) => call.args);

describe('account login', () => {
  it('sends an identifier with "@" as the e-mail and anything else as the user name', () => {
    expect(loginIdentity('  bob@example.com ')).toEqual({ username: null, email: 'bob@example.com' });
    expect(loginIdentity(' alice2024 ')).toEqual({ username: 'alice2024', email: null });
  });

  it.each([
    ['a short user name', { identifier: 'bob', password: 'secret123', policyAccepted: true }, 'validation.account'],
    ['a malformed e-mail', { identifier: 'bob@nowhere', password: 'secret123', policyAccepted: true }, 'validation.email'],
    ['a password with a brace', { identifier: 'alice2024', password: 'secret{123', policyAccepted: true }, 'validation.password'],
    ['the policy not accepted', { identifier: 'alice2024', password: 'secret123', policyAccepted: false }, 'policy.accept'],
    ['an e-mail of 312 characters', { identifier: `${'a'.repeat(300)}@example.com`, password: 'secret123', policyAccepted: true }, 'validation.email'],
  ])('refuses %s before any request', async (_case, input, key) => {
    desktop = installDesktop({ session: DEVICE });
    await expect(accountLogin(input)).rejects.toMatchObject({ key });
    expect(desktop.count('native_account_login')).toBe(0);
  });

  it('stores the account session and ends the transition', async () => {
    desktop = installDesktop({ session: DEVICE });
    desktop.answer('native_account_login', ACCOUNT);
    const epoch = appStore.get().authEpoch;
    await accountLogin({ identifier: 'alice@example.com', password: 'secret123', policyAccepted: true });
    expect(argsOf(desktop, 'native_account_login')).toEqual([{ username: null, email: 'alice@example.com', password: 'secret123' }]);
    const state = appStore.get();
    expect(state.authEpoch).toBe(epoch + 1);
    expect(state.auth).toEqual(ACCOUNT);
    expect(state.authSessionTransitionInProgress).toBe(false);
  });

  it('waits for a device sign-in still under way, so the device commits first and never over the account', async () => {
    desktop = installDesktop();
    let answerDevice: () => void = () => undefined;
    desktop.answer('native_device_login', () => new Promise((resolve) => { answerDevice = () => resolve(DEVICE); }));
    desktop.answer('native_account_login', ACCOUNT);
    const device = deviceLogin();
    await settle();
    const login = accountLogin({ identifier: 'alice@example.com', password: 'secret123', policyAccepted: true });
    await settle();
    expect(desktop.count('native_account_login')).toBe(0);
    answerDevice();
    await Promise.all([device, login]);
    const order = desktop.calls.map((call) => call.command).filter((command) => command.startsWith('native_'));
    expect(order).toEqual(['native_device_login', 'native_account_login']);
    expect(appStore.get().auth).toEqual(ACCOUNT);
  });

  // The native side gives a session command its epoch when it passes the
  // start-up gates, so whatever is still under way can start after the
  // account sign-in and leave it without its session.
  it('waits for the start\'s sync still under way, and the start sends none once the sign-in began', async () => {
    desktop = installDesktop();
    let answerSync: () => void = () => undefined;
    desktop.answer('sync_native_client_session', () => new Promise((resolve) => {
      answerSync = () => resolve({ summary: DEVICE, applied: true, epoch: 1, unauthorized: false });
    }));
    desktop.answer('native_account_login', ACCOUNT);
    const start = loadInitialNodeList();
    await settle();
    expect(desktop.count('sync_native_client_session')).toBe(1);
    const login = accountLogin({ identifier: 'alice@example.com', password: 'secret123', policyAccepted: true });
    await settle();
    expect(desktop.count('native_account_login')).toBe(0);
    answerSync();
    await Promise.all([start, login]);
    expect(appStore.get().auth).toEqual(ACCOUNT);

    // A sign-in asked while the start's device sign-in is under way: once
    // that answers, the start's sync is not sent beside the account sign-in.
    resetPage();
    appStore.set({ deviceInfo: { ...appStore.get().deviceInfo, deviceId: 'dev-1' } });
    desktop.uninstall();
    desktop = installDesktop();
    let answerDevice: () => void = () => undefined;
    desktop.answer('native_device_login', () => new Promise((resolve) => { answerDevice = () => resolve(DEVICE); }));
    desktop.answer('native_account_login', ACCOUNT);
    const second = loadInitialNodeList();
    await settle();
    const secondLogin = accountLogin({ identifier: 'alice@example.com', password: 'secret123', policyAccepted: true });
    await settle();
    answerDevice();
    await Promise.all([second, secondLogin]);
    const order = desktop.commands().filter((command) => command.startsWith('native_') || command.startsWith('sync_'));
    expect(order).toEqual(['native_device_login', 'native_account_login']);
    expect(appStore.get().auth).toEqual(ACCOUNT);
  });

  it('a device session as answer fails "auth.sessionUnavailable"; the previous session is synced again', async () => {
    desktop = installDesktop({ session: DEVICE });
    appStore.set({ auth: DEVICE as never, nodeListReady: true, initialized: true });
    desktop.answer('native_account_login', DEVICE);
    const stop = watchSessionResync();
    const syncsBefore = desktop.count('sync_native_client_session');
    await expect(accountLogin({ identifier: 'alice2024', password: 'secret123', policyAccepted: true })).rejects.toThrow(
      'auth.sessionUnavailable',
    );
    await settle();
    stop();
    expect(appStore.get().auth).toEqual(DEVICE);
    expect(appStore.get().authSessionTransitionInProgress).toBe(false);
    expect(desktop.count('sync_native_client_session')).toBeGreaterThan(syncsBefore);
  });

  it('a failed login gives back the node list its previous ready flag', async () => {
    desktop = installDesktop({ session: DEVICE });
    appStore.set({ auth: DEVICE as never, nodeListReady: true });
    desktop.answer('native_account_login', fail('wrong password'));
    await expect(accountLogin({ identifier: 'alice2024', password: 'secret123', policyAccepted: true })).rejects.toThrow('wrong password');
    expect(appStore.get().nodeListReady).toBe(true);
  });

  it('needs the device id', async () => {
    desktop = installDesktop();
    appStore.set({ deviceInfo: { ...appStore.get().deviceInfo, deviceId: ' ' } });
    await expect(accountLogin({ identifier: 'alice2024', password: 'secret123', policyAccepted: true })).rejects.toThrow(
      'The device ID is not available yet',
    );
  });
});

describe('sign-up', () => {
  it('sends empty optional fields as null', async () => {
    desktop = installDesktop({ session: DEVICE });
    desktop.answer('native_signup', ACCOUNT);
    await signUp({ username: ' newuser01 ', password: 'secret123', passwordRepeat: 'secret123', email: ' ', inviteCode: '', policyAccepted: true });
    expect(argsOf(desktop, 'native_signup')).toEqual([{ username: 'newuser01', password: 'secret123', email: null, inviteCode: null }]);
    expect(appStore.get().auth).toEqual(ACCOUNT);
  });

  it.each([
    ['different passwords', { passwordRepeat: 'secret124' }, 'validation.passwordAgain'],
    ['a malformed optional e-mail', { email: 'x@y' }, 'validation.email'],
    ['a short invite code', { inviteCode: 'ab' }, 'validation.inviteCode'],
  ])('refuses %s', async (_case, change, key) => {
    desktop = installDesktop({ session: DEVICE });
    const input = { username: 'newuser01', password: 'secret123', passwordRepeat: 'secret123', email: '', inviteCode: '', policyAccepted: true, ...change };
    await expect(signUp(input)).rejects.toMatchObject({ key });
    expect(desktop.count('native_signup')).toBe(0);
  });
});

describe('sign-out', () => {
  it('ends the session, signs the device in and syncs, loads the nodes; the re-sync does not run again', async () => {
    desktop = installDesktop({ session: ACCOUNT });
    appStore.set({ auth: ACCOUNT as never, initialized: true, nodeListReady: true });
    desktop.answer('native_logout', { authFrom: null, authFromKey: null, sessionAvailable: false, deviceTokenAvailable: false });
    const stop = watchSessionResync();
    const before = desktop.commands().length;
    await signOut();
    await settle();
    stop();
    const after = desktop.commands().slice(before).filter((command) => !command.startsWith('plugin:'));
    expect(after.slice(0, 3)).toEqual(['native_logout', 'native_device_login', 'sync_native_client_session']);
    expect(after).toContain('apply_nodes');
    expect(after.filter((command) => command === 'native_device_login')).toHaveLength(1);
    const state = appStore.get();
    expect(state.auth).toEqual(DEVICE);
    expect(state.authRefreshInProgress).toBe(false);
    expect(state.remoteDataReady && state.nodeListReady).toBe(true);
    expect(state.nodes.map((node) => node.name)).toEqual(['Tokyo', 'Paris', 'Vault']);
  });
});

describe('forgotten and changed password', () => {
  it('sends the code, then resets with a trimmed 6-character code', async () => {
    desktop = installDesktop({
      service: {
        '/miniapi/passport/comm/sendEmailVerify': { code: 200, msg: '' },
        '/miniapi/passport/auth/forget': { code: 200, msg: '' },
      },
    });
    await sendResetCode(' bob@example.com ');
    await expect(resetForgottenPassword({ email: 'bob@example.com', code: '12345', password: 'secret123', passwordRepeat: 'secret123' })).rejects.toMatchObject({
      key: 'forget.codeInvalid',
    });
    await resetForgottenPassword({ email: 'bob@example.com', code: ' 123456 ', password: 'secret123', passwordRepeat: 'secret123' });
    const payloads = argsOf(desktop, 'perform_api_request').map((args) => (args as { payload: Record<string, unknown> }).payload);
    expect(payloads.map((payload) => [payload.url, payload.method, payload.intent, payload.params])).toEqual([
      ['/miniapi/passport/comm/sendEmailVerify', 'POST', 'auth', { email: 'bob@example.com' }],
      ['/miniapi/passport/auth/forget', 'POST', 'auth', { email: 'bob@example.com', password: 'secret123', email_code: '123456' }],
    ]);
  });

  it('changes the password with the old and the new one', async () => {
    desktop = installDesktop({ service: { '/miniapi/user/changePassword': { code: 200, msg: '' } } });
    await expect(changePassword({ oldPassword: 'oldsecret1', password: 'newsecret1', passwordRepeat: 'newsecret2' })).rejects.toMatchObject({
      key: 'validation.passwordAgain',
    });
    await changePassword({ oldPassword: 'oldsecret1', password: 'newsecret1', passwordRepeat: 'newsecret1' });
    const payload = (argsOf(desktop, 'perform_api_request')[0] as { payload: Record<string, unknown> }).payload;
    expect([payload.url, payload.method, payload.intent, payload.params]).toEqual([
      '/miniapi/user/changePassword', 'POST', 'write', { old_password: 'oldsecret1', new_password: 'newsecret1' },
    ]);
  });

  it('counts 60 seconds down before another code', () => {
    vi.useFakeTimers();
    const seen: number[] = [];
    startCountdown(60, (left) => seen.push(left));
    vi.advanceTimersByTime(59_000);
    expect(seen.at(-1)).toBe(1);
    vi.advanceTimersByTime(5_000);
    expect(seen.at(-1)).toBe(0);
    expect(seen).toHaveLength(61);
  });
});

describe('guards and return targets', () => {
  it.each([
    ['/nodes', null, false],
    ['/nodes', DEVICE, true],
    ['/plans', DEVICE, false],
    ['/plans', ACCOUNT, true],
    ['/reset-password', ACCOUNT, true],
    ['/setting', null, true],
  ])('%s with session %j passes: %s', (path, session, expected) => {
    const auth = session ?? { authFrom: null, authFromKey: null, sessionAvailable: false, deviceTokenAvailable: false };
    expect(passesGuard(routeFor(path)!, { auth: auth as never, diagnosticsUnlocked: false })).toBe(expected);
  });

  it('only known routes other than the sign-in screens are return targets', () => {
    expect(isReturnTarget('/plans')).toBe(true);
    expect(isReturnTarget('/login')).toBe(false);
    expect(isReturnTarget('https://evil.example/')).toBe(false);
    expect(isReturnTarget('//evil.example')).toBe(false);
    expect(loginPath('/plans')).toBe('/login?returnTo=%2Fplans');
    expect(loginPath('/signup')).toBe('/login');
    expect(returnTargetOf({ returnTo: '/plans' })).toBe('/plans');
    expect(returnTargetOf({ returnTo: 'javascript:alert(1)' })).toBe('/');
  });
});
