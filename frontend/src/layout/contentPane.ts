// The layout's content pane: the one part of the window that scrolls, so the
// offset a screen was scrolled to stays with the pane, not with the screen.

const PANE = '.layout-content';

/** A newly shown screen starts at its top, whatever the screen before had been scrolled to. */
export function showContentFromTop(): void {
  const pane = document.querySelector<HTMLElement>(PANE);
  if (!pane) return;
  pane.scrollTop = 0;
  pane.scrollLeft = 0;
}
