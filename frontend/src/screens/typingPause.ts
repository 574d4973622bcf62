// A dialog that opens by itself (the service's notice, an offered update),
// not at the person's press, never takes the keys the person is typing: while
// a text field holds the focus it waits until the person leaves the field or
// pauses, a second without a key.
import { useLayoutEffect, useState } from 'preact/hooks';
import { markTiming } from '../bridge/timing';

export const TYPING_PAUSE_MS = 1_000;

const TEXT_INPUTS = new Set(['', 'text', 'password', 'email', 'search', 'url', 'tel', 'number']);

// When the person last pressed a key or came into a text field.
let lastTypingAt = Number.NEGATIVE_INFINITY;

if (typeof document !== 'undefined') {
  document.addEventListener('keydown', () => {
    lastTypingAt = Date.now();
  }, true);
  document.addEventListener('focusin', (event) => {
    if (isTextField(event.target)) lastTypingAt = Date.now();
  }, true);
}

/** An element that takes typed text: a text input, a text area or editable content. */
export function isTextField(target: EventTarget | null): boolean {
  if (target instanceof HTMLInputElement) return TEXT_INPUTS.has(target.type.toLowerCase()) && !target.disabled && !target.readOnly;
  if (target instanceof HTMLTextAreaElement) return !target.disabled && !target.readOnly;
  return target instanceof HTMLElement && target.isContentEditable;
}

/** How long a dialog that opens by itself should still wait; 0: it may open now. */
export function typingWaitMs(now = Date.now()): number {
  if (!isTextField(document.activeElement)) return 0;
  return Math.max(0, lastTypingAt + TYPING_PAUSE_MS - now);
}

/**
 * Whether a dialog that opens by itself and is wanted now may show: at once
 * when nobody types, else once the focus leaves the text field or the person
 * paused. Once shown it stays until it is no longer wanted. `name` marks the
 * wait in the page's timing marks.
 */
export function useShownOncePaused(wanted: boolean, name: string): boolean {
  const [shown, setShown] = useState(false);
  useLayoutEffect(() => {
    if (!wanted) {
      setShown(false);
      return;
    }
    if (shown) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let held = false;
    const check = () => {
      timer = null;
      const wait = typingWaitMs();
      if (wait === 0) {
        if (held) markTiming(`dialog-released:${name}`);
        setShown(true);
        return;
      }
      if (!held) markTiming(`dialog-held:${name}`);
      held = true;
      timer = setTimeout(check, wait);
    };
    // Leaving the field lets the dialog come once the focus has moved.
    const onFocusOut = () => {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(check, 0);
    };
    document.addEventListener('focusout', onFocusOut, true);
    check();
    return () => {
      document.removeEventListener('focusout', onFocusOut, true);
      if (timer !== null) clearTimeout(timer);
    };
  }, [wanted, shown]);
  return wanted && shown;
}

export function resetTypingPauseForTests(): void {
  lastTypingAt = Number.NEGATIVE_INFINITY;
}
