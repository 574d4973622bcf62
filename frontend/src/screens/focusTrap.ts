// Keeps the focus inside a modal dialog: the focus moves in when it opens (to
// the control marked `data-autofocus`, else the first one, else the dialog
// itself), Tab and Shift+Tab cycle through its controls, Escape calls
// `onEscape`, and the focus returns where it was when the dialog goes (the
// text field last typed in behind it, else what had it before).
// Dialogs may stand over one another: only the one drawn on top (the last in
// document order) takes the keys and the focus.
// A dialog that opens by itself (`yieldToTyping`) while a text field holds the
// focus leaves it there: every key typed lands in the field, and the dialog
// takes the focus at the person's next Tab, Escape or Enter (which would send
// the field's form under the dialog, its answer unseen), at a pointer press
// beside it, or when the field loses the focus. A press on a text field
// behind it (through its backdrop) gives that field the focus instead, and
// the keys typed next land there.
import { useLayoutEffect, useRef } from 'preact/hooks';
import { isTextField } from './typingPause';

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [href], summary, [tabindex]:not([tabindex="-1"])';

interface Trap {
  element: HTMLElement;
  onEscape: () => void;
  /** The text field the focus stays in until the person turns to the dialog. */
  yieldedTo: HTMLElement | null;
  /** The last text field behind the dialog that held the focus: the focus returns there when it goes. */
  lastBehind: HTMLElement | null;
}

const traps: Trap[] = [];

// The control last pressed with the pointer: a click does not focus a button
// in every web view, and a dialog it opened still gives the focus back to it.
let pressed: HTMLElement | null = null;
document.addEventListener(
  'pointerdown',
  (event) => {
    pressed = event.target instanceof Element ? event.target.closest<HTMLElement>(FOCUSABLE) : null;
  },
  true,
);

function opener(): HTMLElement | null {
  const active = document.activeElement;
  if (active instanceof HTMLElement && active !== document.body) return active;
  return pressed?.isConnected ? pressed : null;
}

function controls(element: HTMLElement): HTMLElement[] {
  return [...element.querySelectorAll<HTMLElement>(FOCUSABLE)];
}

/** The dialog drawn over the others: the last one in document order. */
function topTrap(): Trap | undefined {
  let top: Trap | undefined;
  for (const trap of traps) {
    if (!top || top.element.compareDocumentPosition(trap.element) & Node.DOCUMENT_POSITION_FOLLOWING) top = trap;
  }
  return top;
}

function focusInto(element: HTMLElement): void {
  const wanted = element.querySelector<HTMLElement>('[data-autofocus]') ?? controls(element)[0];
  if (wanted) {
    wanted.focus();
    return;
  }
  if (!element.hasAttribute('tabindex')) element.setAttribute('tabindex', '-1');
  element.focus();
}

/** The dialog on top takes the focus it left in a text field. */
function takeFocus(trap: Trap): void {
  trap.yieldedTo = null;
  focusInto(trap.element);
}

function onKey(event: KeyboardEvent): void {
  const trap = topTrap();
  if (!trap) return;
  if (trap.yieldedTo) {
    const sends = event.key === 'Enter' && !(trap.yieldedTo instanceof HTMLTextAreaElement);
    if (event.key !== 'Tab' && event.key !== 'Escape' && !sends) return;
    event.preventDefault();
    event.stopPropagation();
    takeFocus(trap);
    return;
  }
  if (event.key === 'Escape') {
    event.preventDefault();
    event.stopPropagation();
    trap.onEscape();
    return;
  }
  if (event.key !== 'Tab') return;
  const list = controls(trap.element);
  if (list.length === 0) {
    event.preventDefault();
    return;
  }
  const first = list[0] as HTMLElement;
  const last = list[list.length - 1] as HTMLElement;
  const at = document.activeElement;
  if (event.shiftKey && (at === first || !trap.element.contains(at))) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (at === last || !trap.element.contains(at))) {
    event.preventDefault();
    first.focus();
  }
}

function onFocusIn(event: FocusEvent): void {
  const trap = topTrap();
  if (!trap || !(event.target instanceof Node) || trap.element.contains(event.target)) return;
  if (trap.yieldedTo) {
    if (event.target === trap.yieldedTo) return;
    trap.yieldedTo = null;
  }
  focusInto(trap.element);
}

// The field the dialog waits behind lost the focus to nothing (it went, or
// its form was sent): the dialog takes it.
function onFocusOut(event: FocusEvent): void {
  const trap = topTrap();
  if (!trap?.yieldedTo || event.target !== trap.yieldedTo || event.relatedTarget !== null) return;
  setTimeout(() => {
    if (trap.yieldedTo && traps.includes(trap) && !isTextField(document.activeElement)) takeFocus(trap);
  }, 0);
}

/** The text field drawn at the press's point under the dialog and its backdrop; null when none is. */
function fieldBehind(trap: Trap, event: PointerEvent): HTMLElement | null {
  if (typeof document.elementsFromPoint !== 'function') return null;
  for (const element of document.elementsFromPoint(event.clientX, event.clientY)) {
    // The dialog's box and what holds it (its backdrop) lie over the page.
    if (element.contains(trap.element) || trap.element.contains(element)) continue;
    return element instanceof HTMLElement && isTextField(element) ? element : null;
  }
  return null;
}

// The press redirected to a field behind the dialog: its own default (the
// focus given to what was hit, the backdrop: to nothing) is not done.
let redirectedPress = false;

// A pointer press turns the person to the dialog: on one of its controls it
// focuses that control as the browser does, beside it the dialog takes the
// focus, and on a text field seen through the backdrop that field takes it,
// the dialog still waiting behind the keys typed there.
function onPointerDown(event: PointerEvent): void {
  redirectedPress = false;
  const trap = topTrap();
  if (!trap?.yieldedTo) return;
  if (event.target instanceof Node && trap.element.contains(event.target)) {
    trap.yieldedTo = null;
    return;
  }
  event.preventDefault();
  const field = fieldBehind(trap, event);
  if (field) {
    redirectedPress = true;
    trap.yieldedTo = field;
    trap.lastBehind = field;
    field.focus();
    return;
  }
  trap.yieldedTo = null;
  focusInto(trap.element);
}

function onMouseDown(event: MouseEvent): void {
  if (!redirectedPress) return;
  redirectedPress = false;
  event.preventDefault();
}

export interface TrapOptions {
  /** The dialog opened by itself: a text field holding the focus keeps it. */
  yieldToTyping?: boolean;
}

export function trapFocus(element: HTMLElement, onEscape: () => void, options: TrapOptions = {}): () => void {
  const before = opener();
  const active = document.activeElement;
  const yieldedTo =
    options.yieldToTyping && active instanceof HTMLElement && !element.contains(active) && isTextField(active) ? active : null;
  const trap: Trap = { element, onEscape, yieldedTo, lastBehind: yieldedTo };
  if (traps.length === 0) {
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('focusin', onFocusIn);
    document.addEventListener('focusout', onFocusOut, true);
    document.addEventListener('pointerdown', onPointerDown, true);
    document.addEventListener('mousedown', onMouseDown, true);
  }
  traps.push(trap);
  if (topTrap() === trap && !yieldedTo) focusInto(element);
  return () => {
    const at = traps.indexOf(trap);
    if (at >= 0) traps.splice(at, 1);
    if (traps.length === 0) {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('focusin', onFocusIn);
      document.removeEventListener('focusout', onFocusOut, true);
      document.removeEventListener('pointerdown', onPointerDown, true);
      document.removeEventListener('mousedown', onMouseDown, true);
      redirectedPress = false;
    }
    // Back where the person was: the field typed in behind the dialog, else
    // what opened it, which may have gone meanwhile (a closed menu).
    const back = trap.lastBehind?.isConnected ? trap.lastBehind : before;
    if (back?.isConnected) back.focus();
    else {
      const next = topTrap();
      if (next) focusInto(next.element);
    }
  };
}

/**
 * A dialog's box whose focus is kept inside while `open` (trapFocus), set up
 * again when `key` changes; give the result as the box's `ref`. Escape calls
 * the `onEscape` of the latest render.
 */
export function useTrappedFocus<T extends HTMLElement>(
  open: boolean,
  onEscape: () => void,
  key: unknown = null,
  options: TrapOptions = {},
) {
  const box = useRef<T>(null);
  const escape = useRef(onEscape);
  escape.current = onEscape;
  const yieldToTyping = options.yieldToTyping === true;
  // At commit, not after the next paint: a key pressed as the dialog shows is its own.
  useLayoutEffect(() => {
    if (!open || !box.current) return;
    return trapFocus(box.current, () => escape.current(), { yieldToTyping });
  }, [open, key, yieldToTyping]);
  return box;
}
