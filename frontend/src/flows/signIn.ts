// The sign-in roads a person takes: account login, sign-up, sign-out, the
// forgotten password and the changed password. Everything typed is checked
// before a request; a password goes only into its request (the command's
// arguments, or the passport form in browser preview), never into storage,
// logs or telemetry.
import type { SessionSummary } from '../bridge/contract';
import { invoke, isDesktop } from '../bridge/ipc';
import { apiRequest } from '../api/request';
import { t } from '../i18n';
import * as checks from '../i18n/validation';
import { appStore } from '../store/appState';
import { sessionSummaryOf } from '../store/records';
import { isCurrentEpoch, markForEpoch, startAuthEpoch, storeSessionSummary } from '../store/session';
import { clearPreviewSession, takePreviewSession } from '../preview/service';
import { commitNodes } from './nodes';
import { showError, showNotice } from './notices';
import { deviceLogin, fetchNodes, loadUser, sessionCommandsSettled, syncSession } from './sessionFlows';

export const LOGIN_PATH = '/miniapi/passport/auth/login';
export const REGISTER_PATH = '/miniapi/passport/auth/register';
export const SEND_CODE_PATH = '/miniapi/passport/comm/sendEmailVerify';
export const FORGET_PATH = '/miniapi/passport/auth/forget';
export const CHANGE_PASSWORD_PATH = '/miniapi/user/changePassword';

/** Seconds before another e-mail code may be sent. */
export const CODE_COUNTDOWN_SECONDS = 60;

/** A failed input check: its message is the text the screen shows. */
export class InputError extends Error {
  constructor(readonly key: string) {
    super(t(key));
    this.name = 'InputError';
  }
}

function check(...results: Array<string | null>): void {
  const failed = checks.firstFailure(...results);
  if (failed !== null) throw new InputError(failed);
}

function requireDeviceId(): string {
  const deviceId = appStore.get().deviceInfo.deviceId.trim();
  if (deviceId === '') throw new Error(t('desktop.deviceIdUnavailable'));
  return deviceId;
}

function isAccountSession(summary: SessionSummary): boolean {
  return summary.authFrom === 'account' && (summary.authFromKey ?? '').trim() !== '' && summary.sessionAvailable === true;
}

/**
 * Runs a sign-in under a new epoch marked as a transition (the re-sync waits
 * for it): the answer must be an account session. On failure the node list's
 * previous ready flag comes back; the transition always ends, and the re-sync
 * then syncs whatever session stands.
 */
async function signInAsAccount(request: (epoch: number) => Promise<SessionSummary>): Promise<void> {
  const previousReady = appStore.get().nodeListReady;
  const epoch = startAuthEpoch({ transition: true });
  try {
    // A device sign-in or sync still under way (the start's) commits first, never over this one.
    await sessionCommandsSettled();
    const summary = sessionSummaryOf(await request(epoch));
    if (!isAccountSession(summary)) throw new Error('auth.sessionUnavailable');
    storeSessionSummary(epoch, summary);
  } catch (error) {
    if (isCurrentEpoch(epoch)) appStore.set({ nodeListReady: previousReady });
    throw error;
  } finally {
    if (isCurrentEpoch(epoch)) appStore.set({ authSessionTransitionInProgress: false });
  }
}

export interface LoginInput {
  identifier: string;
  password: string;
  policyAccepted: boolean;
}

/** The identifier as sent: an e-mail when it holds "@", else a user name. */
export function loginIdentity(identifier: string): { username: string | null; email: string | null } {
  const trimmed = identifier.trim();
  return trimmed.includes('@') ? { username: null, email: trimmed } : { username: trimmed, email: null };
}

/** Account login (Login screen). Resolves once an account session is stored. */
export async function accountLogin(input: LoginInput): Promise<void> {
  requireDeviceId();
  const { username, email } = loginIdentity(input.identifier);
  // An empty field says what to enter; a filled one is held to its rule.
  check(
    input.identifier.trim() === ''
      ? 'validation.identifierRequired'
      : email !== null
        ? checks.checkEmail(email)
        : checks.checkAccount(username ?? ''),
    input.password === '' ? 'validation.passwordRequired' : checks.checkPassword(input.password),
  );
  if (!input.policyAccepted) throw new InputError('policy.accept');
  await signInAsAccount(async () => {
    if (isDesktop()) return invoke('native_account_login', { username, email, password: input.password });
    const data = await apiRequest({
      url: LOGIN_PATH,
      method: 'POST',
      intent: 'auth',
      params: { username: username ?? '', email: email ?? '', password: input.password },
    });
    return takePreviewSession('account', (email ?? username) as string, data);
  });
}

export interface SignupInput {
  username: string;
  password: string;
  passwordRepeat: string;
  email: string;
  inviteCode: string;
  policyAccepted: boolean;
}

/** Sign-up; empty optional fields are sent as null. */
export async function signUp(input: SignupInput): Promise<void> {
  requireDeviceId();
  const username = input.username.trim();
  const email = input.email.trim();
  const inviteCode = input.inviteCode.trim();
  check(
    checks.checkAccount(username),
    checks.checkPassword(input.password),
    checks.checkPasswordRepeat(input.password, input.passwordRepeat),
    email === '' ? null : checks.checkEmail(email),
    checks.checkInviteCode(inviteCode),
  );
  if (!input.policyAccepted) throw new InputError('policy.accept');
  const optional = (value: string) => (value === '' ? null : value);
  await signInAsAccount(async () => {
    if (isDesktop()) {
      return invoke('native_signup', {
        username,
        password: input.password,
        email: optional(email),
        inviteCode: optional(inviteCode),
      });
    }
    const data = await apiRequest({
      url: REGISTER_PATH,
      method: 'POST',
      intent: 'auth',
      params: { username, password: input.password, email, invite_code: inviteCode },
    });
    return takePreviewSession('account', username, data);
  });
}

/**
 * Sign-out: a new epoch without session or user, marked as a refresh (the
 * re-sync takes its result as known); the native session ended; then, still
 * in that epoch, the device signs in and syncs, and the user and the node
 * list load. A failure after the sign-out itself is shown by the caller like
 * any other; the node list ends up marked ready either way.
 */
export async function signOut(): Promise<void> {
  // Marked before the epoch moves, so the re-sync never sees the change unmarked.
  appStore.set({ authRefreshInProgress: true });
  const epoch = startAuthEpoch({ clearSession: true });
  try {
    if (isDesktop()) await invoke('native_logout');
    else clearPreviewSession();
    if (!isCurrentEpoch(epoch)) return;
    await deviceLogin(epoch);
    await syncSession(epoch);
    if (!markForEpoch(epoch, { remoteSessionReady: true })) return;
    const [nodes, user] = await Promise.allSettled([fetchNodes(), loadUser(epoch)]);
    if (nodes.status === 'rejected') throw nodes.reason;
    if (await commitNodes(epoch, nodes.value)) markForEpoch(epoch, { remoteDataReady: true, nodeListReady: true });
    if (user.status === 'rejected') throw user.reason;
  } finally {
    if (isCurrentEpoch(epoch)) appStore.set({ authRefreshInProgress: false, nodeListReady: true });
  }
}

/**
 * The sign-out a person asks from the header menu or Settings: `run` (the
 * sign-out), then "setting.visitorMode" (its failure shown instead), and the
 * page goes Home either way.
 */
export async function signOutToHome(navigate: (path: string) => void, run: () => Promise<void> = signOut): Promise<void> {
  try {
    await run();
    showNotice(t('setting.visitorMode'), 'info');
  } catch (error) {
    showError(error);
  }
  navigate('/');
}

/** Sends the e-mail code of the forgotten password. */
export async function sendResetCode(email: string): Promise<void> {
  const trimmed = email.trim();
  check(checks.checkEmail(trimmed));
  await apiRequest({ url: SEND_CODE_PATH, method: 'POST', intent: 'auth', params: { email: trimmed } });
}

export interface ForgottenPasswordInput {
  email: string;
  code: string;
  password: string;
  passwordRepeat: string;
}

/** Sets a new password with the e-mail code. */
export async function resetForgottenPassword(input: ForgottenPasswordInput): Promise<void> {
  const email = input.email.trim();
  const code = input.code.trim();
  check(checks.checkEmail(email), checks.checkEmailCode(code), checks.checkPassword(input.password), checks.checkPasswordRepeat(input.password, input.passwordRepeat));
  await apiRequest({
    url: FORGET_PATH,
    method: 'POST',
    intent: 'auth',
    params: { email, password: input.password, email_code: code },
  });
}

export interface ChangePasswordInput {
  oldPassword: string;
  password: string;
  passwordRepeat: string;
}

/** Changes the password of the signed-in account. */
export async function changePassword(input: ChangePasswordInput): Promise<void> {
  check(checks.checkPassword(input.oldPassword), checks.checkPassword(input.password), checks.checkPasswordRepeat(input.password, input.passwordRepeat));
  await apiRequest({
    url: CHANGE_PASSWORD_PATH,
    method: 'POST',
    intent: 'write',
    params: { old_password: input.oldPassword, new_password: input.password },
  });
}

/**
 * A countdown of whole seconds: `onTick` hears the seconds left (down to 0).
 * Returns the function that stops it.
 */
export function startCountdown(seconds: number, onTick: (left: number) => void): () => void {
  let left = seconds;
  onTick(left);
  const timer = setInterval(() => {
    left -= 1;
    onTick(left);
    if (left <= 0) clearInterval(timer);
  }, 1_000);
  return () => clearInterval(timer);
}
