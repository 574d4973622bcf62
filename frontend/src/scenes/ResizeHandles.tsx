// The frameless window's four corner handles (desktop only): a press resizes
// the window at the design ratio.
import { isDesktop } from '../bridge/ipc';
import { startCornerResize, type Corner } from '../flows/windowGeometry';

const CORNERS: readonly Corner[] = ['nw', 'ne', 'sw', 'se'];

export function ResizeHandles() {
  if (!isDesktop()) return null;
  return (
    <>
      {CORNERS.map((corner) => (
        <div
          key={corner}
          class={`resize-handle resize-${corner}`}
          data-corner={corner}
          aria-hidden="true"
          onPointerDown={(event) => void startCornerResize(corner, event)}
        />
      ))}
    </>
  );
}
