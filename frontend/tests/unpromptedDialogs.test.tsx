// A dialog that opens by itself (the service's notice, an offered update)
// never takes the keys a person is typing: while a text field holds the focus
// it waits until the person leaves the field or pauses a second without a key,
// then opens where it always does but leaves the focus in the field until the
// person turns to it (Tab, Escape, a pointer press) or the field loses it.
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { homeNoticeStore } from '../src/flows/homeNotice';
import { ENGLISH_PACK } from '../src/i18n';
import { HomeNoticeDialog, UpdateDialogs } from '../src/scenes/FeatureDialogs';
import { appStore } from '../src/store/appState';
import { TYPING_PAUSE_MS } from '../src/screens/typingPause';
import { resetPage } from './support/reset';
import { screenRoot } from './support/screen';

const screen = screenRoot();
const EN = ENGLISH_PACK as Record<string, string>;

let field: HTMLInputElement;
beforeEach(() => {
  vi.useFakeTimers();
  resetPage();
  field = document.createElement('input');
  field.name = 'identifier';
  document.body.append(field);
});
afterEach(() => {
  field.remove();
  resetPage();
  vi.useRealTimers();
});

/** One key typed into the focused field, as the browser delivers it. */
function type(key: string): void {
  const target = document.activeElement as HTMLInputElement;
  act(() => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    target.value += key;
    target.dispatchEvent(new InputEvent('input', { bubbles: true }));
  });
}

function pass(ms: number): void {
  act(() => {
    vi.advanceTimersByTime(ms);
  });
}

const notice = () => screen.root.querySelector('[data-scene="home-notice"]');
const offer = () => screen.root.querySelector('[data-scene="update-offer"]');

function noticeDue(): void {
  screen.show(<HomeNoticeDialog />);
  act(() => homeNoticeStore.set({ notice: { title: 'Welcome', content: 'Service notice' } }));
}

describe('a dialog that opens by itself while the person types', () => {
  it('waits while the keys come, keeps every key in the field and opens once the person pauses', () => {
    act(() => field.focus());
    for (const key of 'newco') type(key);
    noticeDue();
    expect(notice()).toBeNull();
    // Keys less than a second apart: still typing.
    for (const key of 'mer@example.test') {
      pass(TYPING_PAUSE_MS - 200);
      expect(notice()).toBeNull();
      type(key);
    }
    expect(field.value).toBe('newcomer@example.test');
    expect(document.activeElement).toBe(field);
    pass(TYPING_PAUSE_MS - 1);
    expect(notice()).toBeNull();
    pass(1);
    expect(notice()?.querySelector('h2')?.textContent).toBe('Welcome');
    expect(notice()?.textContent).toContain('Service notice');
    // The focus stays where the person put it.
    expect(document.activeElement).toBe(field);
  });

  const openWhileInTheField = () => {
    act(() => field.focus());
    type('a');
    noticeDue();
    pass(TYPING_PAUSE_MS);
    expect(notice()).not.toBeNull();
    expect(document.activeElement).toBe(field);
  };
  const closeButton = () => [...(notice()?.querySelectorAll('button') ?? [])].find((b) => b.textContent === EN['common.close']);

  it('keeps every key typed after it opened in the field, space among them', () => {
    openWhileInTheField();
    for (const key of ['b', ' ', 'c']) type(key);
    expect(field.value).toBe('ab c');
    expect(notice()).not.toBeNull();
    expect(document.activeElement).toBe(field);
  });

  it.each([
    ['Tab', () => act(() => void document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true })))],
    ['Escape', () => act(() => void document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })))],
    // Enter would send the field's form under the dialog, its answer unseen: it is not sent.
    ['Enter', () => {
      const enter = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
      act(() => void document.activeElement?.dispatchEvent(enter));
      expect(enter.defaultPrevented).toBe(true);
    }],
    ['a pointer press beside it', () => act(() => void document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true })))],
    ['the field losing the focus', () => {
      act(() => field.blur());
      pass(0);
    }],
  ] as Array<[string, () => void]>)('takes the focus at %s, and gives it back to the field when it closes', (_case, turn) => {
    openWhileInTheField();
    turn();
    expect(notice()).not.toBeNull();
    expect(document.activeElement).toBe(closeButton());
    act(() => closeButton()!.click());
    expect(notice()).toBeNull();
    expect(field.value).toBe('a');
  });

  it('gives the focus to a text field pressed through its backdrop, and the keys typed next land there', () => {
    const password = document.createElement('input');
    password.type = 'password';
    document.body.append(password);
    const beside = document.createElement('p');
    document.body.append(beside);
    const seen = (document as { elementsFromPoint?: unknown }).elementsFromPoint;
    // What the page draws at the press's point, topmost first.
    let under: Element[] = [];
    (document as { elementsFromPoint: unknown }).elementsFromPoint = () => under;
    const press = () => {
      const down = new PointerEvent('pointerdown', { bubbles: true, cancelable: true });
      act(() => void notice()!.dispatchEvent(down));
      const mouse = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
      act(() => void notice()!.dispatchEvent(mouse));
      // The press's own default (the focus to the backdrop: to nothing) is not done.
      expect(mouse.defaultPrevented).toBe(true);
    };
    try {
      openWhileInTheField();
      under = [notice()!, password, document.body];
      press();
      expect(notice()).not.toBeNull();
      expect(document.activeElement).toBe(password);
      for (const key of 'secret') type(key);
      expect(password.value).toBe('secret');
      expect(field.value).toBe('a');
      // Still waiting behind the keys: Tab turns to it.
      act(() => void password.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true })));
      expect(document.activeElement).toBe(closeButton());
      act(() => closeButton()!.click());
      // Closed, the focus is back in the field the person typed in last, not the one the notice opened over.
      expect(document.activeElement).toBe(password);
      // A press beside any field turns the person to the dialog, as before.
      act(() => homeNoticeStore.set({ notice: { title: 'Welcome', content: 'Again' } }));
      act(() => password.focus());
      pass(TYPING_PAUSE_MS);
      expect(document.activeElement).toBe(password);
      under = [notice()!, beside, document.body];
      act(() => void notice()!.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true })));
      expect(document.activeElement).toBe(closeButton());
    } finally {
      (document as { elementsFromPoint?: unknown }).elementsFromPoint = seen;
      password.remove();
      beside.remove();
    }
  });

  it('opens as soon as the focus leaves the field', () => {
    act(() => field.focus());
    type('a');
    noticeDue();
    expect(notice()).toBeNull();
    const button = document.createElement('button');
    document.body.append(button);
    act(() => button.focus());
    pass(0);
    expect(notice()).not.toBeNull();
    button.remove();
  });

  it('opens at once when no text field holds the focus, or when it held one without a key for a second', () => {
    noticeDue();
    expect(notice()).not.toBeNull();
    // Nobody typing: the focus on its close button, as every modal.
    expect(document.activeElement?.textContent).toBe(EN['common.close']);
    act(() => homeNoticeStore.set({ notice: null }));
    act(() => field.focus());
    pass(TYPING_PAUSE_MS);
    act(() => homeNoticeStore.set({ notice: { title: 'Welcome', content: 'Again' } }));
    expect(notice()).not.toBeNull();
  });

  it('holds the offered update the same way', () => {
    act(() => field.focus());
    type('x');
    screen.show(<UpdateDialogs />);
    act(() =>
      appStore.set({
        versionInfo: { ...appStore.get().versionInfo, current: '1.1.145', server: '1.2.0', latest: false, url: 'https://dl.example/app.exe', checkedAt: 'x' },
      }),
    );
    expect(offer()).toBeNull();
    type('y');
    expect(field.value).toBe('xy');
    pass(TYPING_PAUSE_MS);
    expect(offer()).not.toBeNull();
  });
});
