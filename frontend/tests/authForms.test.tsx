// The sign-in forms as a person uses them: a form's error line stays until a
// field of the form changes, and the policy box takes the one click made,
// whether an error is shown or not.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import LoginPage from '../src/screens/LoginPage';
import SignupPage from '../src/screens/SignupPage';
import { translate } from '../src/i18n';
import { appStore } from '../src/store/appState';
import { DEVICE, installDesktop, type Desktop } from './support/desktop';
import { resetPage } from './support/reset';
import { screenRoot } from './support/screen';

const screen = screenRoot();
let desktop: Desktop | null = null;
beforeEach(() => {
  resetPage();
  desktop = installDesktop({ session: DEVICE });
  appStore.set({ initialized: true, auth: DEVICE as never, deviceInfo: { ...appStore.get().deviceInfo, deviceId: 'dev-1' } });
});
afterEach(() => {
  desktop?.uninstall();
  desktop = null;
  resetPage();
});

const box = () => screen.root.querySelector<HTMLInputElement>('.policy input[type="checkbox"]')!;
const errorLine = () => screen.root.querySelector('.form-error')?.textContent ?? null;

/**
 * A pointer click on a checkbox as the web view delivers it: the box flips,
 * then "input" and "change" reach it, each in a task of its own, so that
 * what one listener set in motion (a redraw) has run before the next event.
 */
async function clickBox(input: HTMLInputElement): Promise<void> {
  input.checked = !input.checked;
  for (const type of ['input', 'change']) {
    await act(async () => {
      input.dispatchEvent(new Event(type, { bubbles: true }));
      await Promise.resolve();
    });
  }
  await screen.settle();
}

async function typeInto(name: string, value: string): Promise<void> {
  const input = screen.root.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
  input.value = value;
  await act(async () => {
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function send(): Promise<void> {
  await act(async () => {
    screen.root.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  });
  await screen.settle();
}

const FORMS = [
  {
    form: 'sign-in',
    command: 'native_account_login',
    show: () => screen.show(<LoginPage titleKey="route.login" />),
    fill: async () => {
      await typeInto('identifier', 'alice@example.com');
      await typeInto('password', 'secret123');
    },
  },
  {
    form: 'sign-up',
    command: 'native_signup',
    show: () => screen.show(<SignupPage titleKey="route.signup" />),
    fill: async () => {
      await typeInto('username', 'alice2024');
      await typeInto('password', 'secret123');
      await typeInto('passwordRepeat', 'secret123');
    },
  },
];

describe('the policy box of the sign-in forms', () => {
  it.each(FORMS)('$form: one click with the error shown ticks it and takes the error away', async ({ command, show, fill }) => {
    show();
    await fill();
    await send();
    expect(errorLine()).toBe(translate('EN', 'policy.accept'));
    await clickBox(box());
    expect(box().checked).toBe(true);
    expect(errorLine()).toBeNull();
    // Sent again, the form goes past the policy to the service.
    await send();
    expect(errorLine()).not.toBe(translate('EN', 'policy.accept'));
    expect(desktop!.calls.some((call) => call.command === command)).toBe(true);
  });

  it.each(FORMS)('$form: without an error one click ticks it and a second one unticks it', async ({ show }) => {
    show();
    await clickBox(box());
    expect(box().checked).toBe(true);
    await clickBox(box());
    expect(box().checked).toBe(false);
  });
});
