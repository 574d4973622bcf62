// A root element for rendering one screen per test: created before each test,
// emptied and removed after it, with the router around what is shown.
import { render, type JSX } from 'preact';
import { act } from 'preact/test-utils';
import { LocationProvider } from 'preact-iso';
import { afterEach, beforeEach } from 'vitest';

export interface ScreenRoot {
  readonly root: HTMLElement;
  show(element: JSX.Element): void;
  /** Lets answers, effects and redraws run (twenty turns of the event loop). */
  settle(): Promise<void>;
}

export function screenRoot(): ScreenRoot {
  let root: HTMLElement | null = null;
  beforeEach(() => {
    root = document.createElement('div');
    document.body.append(root);
  });
  afterEach(() => {
    if (root) render(null, root);
    root?.remove();
    root = null;
  });
  return {
    get root() {
      if (!root) throw new Error('the screen root exists only during a test');
      return root;
    },
    show(element) {
      act(() => render(<LocationProvider>{element}</LocationProvider>, this.root));
    },
    async settle() {
      for (let i = 0; i < 20; i += 1) await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    },
  };
}
