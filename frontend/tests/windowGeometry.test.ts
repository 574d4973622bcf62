import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { contentScale, dragRect, fitMainWindow, snapSize, windowLimits, type Corner } from '../src/flows/windowGeometry';
import { installMockIpc, type MockIpc } from './support/mockIpc';
import { resetPage } from './support/reset';

let ipc: MockIpc | null = null;
beforeEach(() => resetPage());
afterEach(() => {
  ipc?.uninstall();
  ipc = null;
});

const monitor = (width: number, height: number, scaleFactor = 1, x = 0, y = 0) => ({
  name: 'screen',
  position: { x, y },
  size: { width, height },
  scaleFactor,
  workArea: { position: { x, y }, size: { width, height } },
});

describe('limits from the work area', () => {
  it.each([
    // work area, scale -> min, max, first
    ['1920 x 1080 at scale 1', 1920, 1080, 1, [922, 605], [1573, 1032], [1152, 756]],
    ['3840 x 2160 at scale 2', 3840, 2160, 2, [922, 605], [1573, 1032], [1152, 756]],
    ['1366 x 768', 1366, 768, 1, [922, 605], [1097, 720], [1097, 720]],
    ['800 x 600: the fit below 0.72', 800, 600, 1, [752, 494], [752, 494], [752, 494]],
    ['4K at scale 1: the largest is capped at 1.44', 3840, 2160, 1, [922, 605], [1843, 1210], [1152, 756]],
    ['a scale of 0 counts as 0.1', 100, 84, 0, [922, 605], [952, 625], [952, 625]],
  ])('%s', (_name, width, height, scale, min, max, first) => {
    const limits = windowLimits(monitor(width, height, scale));
    expect([limits.min.width, limits.min.height]).toEqual(min);
    expect([limits.max.width, limits.max.height]).toEqual(max);
    expect([limits.first.width, limits.first.height]).toEqual(first);
  });
});

describe('a corner drag', () => {
  const limits = windowLimits(monitor(1920, 1080));
  const start = { x: 384, y: 162, width: 1152, height: 756 };
  // Each drag makes the window 1352 x 840, wider than the ratio: the height
  // changes the area less, so it drives, and the 1280 x 840 result is centred
  // on the dragged rectangle (36 pixels in from its left edge).
  it.each<[Corner, number, number]>([
    ['se', 200, 84],
    ['sw', -200, 84],
    ['ne', 200, -84],
    ['nw', -200, -84],
  ])('%s keeps the opposite corner, snaps and centres', (corner, dx, dy) => {
    const rect = dragRect(corner, start, dx, dy, limits);
    const draggedX = corner.includes('w') ? start.x - 200 : start.x;
    const draggedY = corner.startsWith('n') ? start.y - 84 : start.y;
    expect(rect).toEqual({ x: draggedX + 36, y: draggedY, width: 1280, height: 840 });
  });

  it('a size taller than the ratio follows its width; beyond the limits it stops there', () => {
    expect(snapSize({ width: 1160, height: 840 }, limits)).toMatchObject({ width: 1160, height: 761 });
    expect(snapSize({ width: 100, height: 100 }, limits)).toMatchObject(limits.min);
    expect(snapSize({ width: 5000, height: 5000 }, limits)).toMatchObject(limits.max);
  });

  it('the content scale follows the same rule to four decimals', () => {
    expect(contentScale({ width: 1152, height: 756 })).toBe(0.9);
    expect(contentScale({ width: 1000, height: 700 })).toBe(0.7813);
    expect(contentScale({ width: 1300, height: 700 })).toBe(0.8333);
  });
});

it('the fit asks the current monitor, else the primary one, and sets the window through the allowed built-ins', async () => {
  ipc = installMockIpc({
    answers: {
      'plugin:window|current_monitor': null,
      'plugin:window|primary_monitor': monitor(1366, 768, 1),
      'plugin:window|set_resizable': null,
      'plugin:window|set_min_size': null,
      'plugin:window|set_max_size': null,
      'plugin:window|set_size': null,
      'plugin:window|set_position': null,
    },
  });
  await fitMainWindow();
  expect(ipc.calls.slice(2)).toEqual([
    { command: 'plugin:window|set_resizable', args: { value: false } },
    { command: 'plugin:window|set_min_size', args: { value: { type: 'Logical', width: 922, height: 605 } } },
    { command: 'plugin:window|set_max_size', args: { value: { type: 'Logical', width: 1097, height: 720 } } },
    { command: 'plugin:window|set_size', args: { value: { type: 'Logical', width: 1097, height: 720 } } },
    { command: 'plugin:window|set_position', args: { value: { type: 'Logical', x: 135, y: 24 } } },
  ]);
});
