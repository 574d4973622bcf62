// Every screen leads somewhere: a visitor on the sign-in screen gets back
// Home, an empty node list says so and what to do, a failed load says why,
// and the sign-in and rule forms say what is wrong with an entry.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AppRouter } from '../src/router/AppRouter';
import { appStore } from '../src/store/appState';
import { dialogErrorText } from '../src/screens/ProgramRuleDialog';
import { accountLogin } from '../src/flows/signIn';
import { t } from '../src/i18n';
import { ACCOUNT, DEVICE } from './support/desktop';
import { resetPage } from './support/reset';

let root: HTMLElement;
beforeEach(() => {
  resetPage();
  root = document.createElement('div');
  document.body.append(root);
});
afterEach(() => {
  render(null, root);
  document.body.innerHTML = '';
  resetPage();
});

const waitFor = async (condition: () => boolean) => {
  for (let i = 0; i < 200 && !condition(); i++) await act(() => new Promise((resolve) => setTimeout(resolve, 5)));
  return condition();
};

async function open(url: string): Promise<void> {
  window.history.replaceState(null, '', url);
  render(<AppRouter />, root);
  await waitFor(() => root.querySelector('main') !== null);
}

const signedIn = { initialized: true, nodeListReady: true, deviceInfo: { version: '1.1.145', platform: 'linux', deviceId: 'dev-1', liveChatUrl: '' } };

describe('the sign-in screen', () => {
  it.each([
    ['its back control', () => root.querySelector<HTMLButtonElement>('[data-action=back]')?.click()],
    ['Escape', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))],
    ['the brand', () => root.querySelector<HTMLAnchorElement>('.brand')?.click()],
  ])('a visitor goes back Home with %s', async (_way, leave) => {
    appStore.set({ ...signedIn, auth: DEVICE as never });
    await open('/login?returnTo=%2Fplans');
    expect(root.querySelector('input[name="identifier"]')).not.toBeNull();
    // Pressed until Home shows: the screen's key listener is set up once it was drawn.
    const home = () => root.querySelector('.connect-button') !== null;
    expect(await waitFor(() => home() || (act(() => void leave()), false))).toBe(true);
    expect(window.location.pathname).toBe('/');
  });

  it.each([
    ['nothing entered', '', '', 'Enter your account or email.'],
    ['no password', 'alice2024', '', 'Enter your password.'],
    ['a short account', 'alice', 'secret123', 'Account must be 8-24 letters or numbers.'],
  ])('with %s says what to enter', async (_case, identifier, password, shown) => {
    appStore.set({ deviceInfo: { ...appStore.get().deviceInfo, deviceId: 'dev-1' } });
    await expect(accountLogin({ identifier, password, policyAccepted: true })).rejects.toThrow(shown);
  });
});

// Each form's fields take no more than the service does, and say so.
describe('the sign-in forms say what each field takes', () => {
  it.each([
    ['/login', [['identifier', '254', 'validation.limit.identifier'], ['password', '20', 'validation.limit.password']]],
    ['/signup', [['username', '24', 'validation.limit.account'], ['password', '20', 'validation.limit.password'], ['passwordRepeat', '20', 'validation.limit.password'], ['email', '254', 'validation.limit.email'], ['inviteCode', '24', 'validation.limit.inviteCode']]],
    ['/forget-password', [['email', '254', 'validation.limit.email'], ['password', '20', 'validation.limit.password'], ['passwordRepeat', '20', 'validation.limit.password']]],
  ] as const)('%s', async (path, fields) => {
    appStore.set({ ...signedIn, auth: DEVICE as never });
    await open(path);
    for (const [name, limit, hint] of fields) {
      const input = root.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
      const said = document.getElementById(input.getAttribute('aria-describedby') ?? '')?.textContent;
      expect([name, input.getAttribute('maxlength'), said]).toEqual([name, limit, t(hint)]);
    }
  });
});

describe('the Nodes screen without nodes', () => {
  it.each([
    ['a visitor is offered the sign-in', DEVICE, 'Sign in', '/login'],
    ['an account is offered the plans', ACCOUNT, 'Recharge', '/plans'],
  ])('says there are none and what to do: %s', async (_case, auth, action, path) => {
    appStore.set({ ...signedIn, auth: auth as never, nodes: [], serviceFailure: 'Network request failed.' });
    await open('/nodes');
    expect(await waitFor(() => root.querySelector('[data-state=empty]') !== null)).toBe(true);
    const empty = root.querySelector('[data-state=empty]')!;
    expect(empty.querySelector('h2')?.textContent).toBe('There are no nodes to choose from.');
    expect(empty.textContent).toContain('Nodes come with your plan.');
    expect(empty.textContent).toContain('Network request failed.');
    const button = empty.querySelector('button')!;
    expect(button.textContent).toBe(action === 'Recharge' ? t('menu.recharge') : t('login.submit'));
    act(() => button.click());
    expect(await waitFor(() => window.location.pathname === path)).toBe(true);
  });
});

describe('the identity chip when the service could not be reached', () => {
  it('names no device id and no visitor plan for an account, and says why', async () => {
    appStore.set({ ...signedIn, auth: { ...ACCOUNT, authFromKey: 'device-4f1c' } as never, serviceFailure: 'Network request failed.' });
    await open('/');
    const chip = root.querySelector('.identity-chip')!;
    expect(chip.querySelector('.identity-name')?.textContent).toBe('Registered user');
    expect(chip.textContent).not.toContain('device-4f1c');
    expect(chip.textContent).not.toContain('Visitor');
    expect(chip.querySelector('.identity-problem')?.textContent).toBe('Network request failed.');
  });
});

describe('the rule dialog', () => {
  it.each([
    ['program_rules_invalid_selection', 'Choose a program, a file or a folder first.'],
    ['program_rules_invalid_title', 'The name may have at most 120 characters and no control characters.'],
    ['program_rules_invalid_filename', 'Enter a process name that ends in .exe: 5 to 255 characters, without \\ / : * ? " < > |.'],
    ['program_rules_duplicate_selector', 'A rule for this program already exists.'],
  ])('says which entry is wrong and why: %s', (code, text) => {
    expect(dialogErrorText(code, t)).toBe(text);
  });
});
