// Keeps the focus inside a dialog: Tab and Shift+Tab cycle through its
// controls, Escape calls `onEscape`, and the focus returns where it was when
// the dialog goes.
import { useEffect, useRef } from 'preact/hooks';

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [href], [tabindex]:not([tabindex="-1"])';

export function trapFocus(element: HTMLElement, onEscape: () => void): () => void {
  const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  const controls = () => [...element.querySelectorAll<HTMLElement>(FOCUSABLE)];
  const onKey = (event: KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      onEscape();
      return;
    }
    if (event.key !== 'Tab') return;
    const list = controls();
    if (list.length === 0) {
      event.preventDefault();
      return;
    }
    const first = list[0] as HTMLElement;
    const last = list[list.length - 1] as HTMLElement;
    const at = document.activeElement;
    if (event.shiftKey && (at === first || !element.contains(at))) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (at === last || !element.contains(at))) {
      event.preventDefault();
      first.focus();
    }
  };
  const onFocusIn = (event: FocusEvent) => {
    if (event.target instanceof Node && !element.contains(event.target)) controls()[0]?.focus();
  };
  document.addEventListener('keydown', onKey, true);
  document.addEventListener('focusin', onFocusIn);
  controls()[0]?.focus();
  return () => {
    document.removeEventListener('keydown', onKey, true);
    document.removeEventListener('focusin', onFocusIn);
    before?.focus();
  };
}

/**
 * A dialog's box whose focus is kept inside while `open` (trapFocus), set up
 * again when `key` changes; give the result as the box's `ref`.
 */
export function useTrappedFocus<T extends HTMLElement>(open: boolean, onEscape: () => void, key: unknown = null) {
  const box = useRef<T>(null);
  useEffect(() => {
    if (!open || !box.current) return;
    return trapFocus(box.current, onEscape);
  }, [open, key]);
  return box;
}
