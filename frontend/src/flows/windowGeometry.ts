// The frameless main window's size: fitted to the monitor's work area at
// start, resized only from the page's four corner handles, always kept at the
// design ratio 1280 : 840, with the page's content scaled by the same rule.
import type { ShellMonitor } from '../bridge/contract';
import { invoke, isDesktop } from '../bridge/ipc';

export const DESIGN_WIDTH = 1280;
export const DESIGN_HEIGHT = 840;
/** Kept free around the window on each side of the work area, in logical pixels. */
export const WORK_AREA_MARGIN = 48;
export const MIN_SCALE = 0.72;
export const MAX_SCALE = 1.44;
export const FIRST_SCALE = 0.9;

export interface Size {
  width: number;
  height: number;
}

export interface Rect extends Size {
  x: number;
  y: number;
}

export interface WindowLimits {
  min: Size;
  max: Size;
  first: Size;
  /** The work area in logical pixels (not reduced by the margin). */
  area: Rect;
  scaleFactor: number;
}

/** Rounds half away from zero, as the native side does. */
export function roundHalfAway(value: number): number {
  return Math.sign(value) * Math.round(Math.abs(value));
}

const designSize = (scale: number): Size => ({
  width: Math.max(1, roundHalfAway(DESIGN_WIDTH * scale)),
  height: Math.max(1, roundHalfAway(DESIGN_HEIGHT * scale)),
});

/** The window's limits and first size for a monitor. */
export function windowLimits(monitor: Pick<ShellMonitor, 'scaleFactor' | 'workArea'>): WindowLimits {
  const scaleFactor = Math.max(Number.isFinite(monitor.scaleFactor) ? monitor.scaleFactor : 1, 0.1);
  const area: Rect = {
    x: monitor.workArea.position.x / scaleFactor,
    y: monitor.workArea.position.y / scaleFactor,
    width: monitor.workArea.size.width / scaleFactor,
    height: monitor.workArea.size.height / scaleFactor,
  };
  const availableWidth = Math.max(area.width - WORK_AREA_MARGIN, 1);
  const availableHeight = Math.max(area.height - WORK_AREA_MARGIN, 1);
  const fit = Math.min(availableWidth / DESIGN_WIDTH, availableHeight / DESIGN_HEIGHT);
  const minScale = Math.min(fit, MIN_SCALE);
  const maxScale = Math.min(fit, MAX_SCALE);
  const firstScale = Math.min(Math.max(FIRST_SCALE, minScale), maxScale);
  return { min: designSize(minScale), max: designSize(maxScale), first: designSize(firstScale), area, scaleFactor };
}

/**
 * A size brought back to the design ratio, driven by the width or by the
 * height, whichever changes the window's area less, then kept within the
 * limits. Also answers the content scale that goes with it.
 */
export function snapSize(size: Size, limits: Pick<WindowLimits, 'min' | 'max'>): Size & { scale: number } {
  const minScale = limits.min.width / DESIGN_WIDTH;
  const maxScale = limits.max.width / DESIGN_WIDTH;
  const scale = drivingScale(size);
  if (scale <= minScale) return { ...limits.min, scale: contentScale(limits.min) };
  if (scale >= maxScale) return { ...limits.max, scale: contentScale(limits.max) };
  const snapped = designSize(scale);
  return { ...snapped, scale: contentScale(snapped) };
}

/** The design scale of the side (width or height) whose ratio changes the area less. */
function drivingScale(size: Size): number {
  const area = size.width * size.height;
  const byWidth = size.width / DESIGN_WIDTH;
  const byHeight = size.height / DESIGN_HEIGHT;
  const areaAt = (scale: number) => DESIGN_WIDTH * scale * DESIGN_HEIGHT * scale;
  return Math.abs(areaAt(byWidth) - area) <= Math.abs(areaAt(byHeight) - area) ? byWidth : byHeight;
}

/** The page's scale for a content area: the same rule, to four decimals. */
export function contentScale(size: Size): number {
  return Math.round(drivingScale(size) * 10_000) / 10_000;
}

/** A rectangle of `size` centred on `around`, positions rounded. */
export function centredOn(around: Rect, size: Size): Rect {
  return {
    x: roundHalfAway(around.x + (around.width - size.width) / 2),
    y: roundHalfAway(around.y + (around.height - size.height) / 2),
    width: size.width,
    height: size.height,
  };
}

export type Corner = 'nw' | 'ne' | 'sw' | 'se';

/**
 * The window while a corner follows the pointer: the opposite corner stays,
 * the dragged size is snapped to the ratio and centred on the dragged one.
 */
export function dragRect(corner: Corner, start: Rect, dx: number, dy: number, limits: Pick<WindowLimits, 'min' | 'max'>): Rect {
  const west = corner === 'nw' || corner === 'sw';
  const north = corner === 'nw' || corner === 'ne';
  const width = Math.max(1, start.width + (west ? -dx : dx));
  const height = Math.max(1, start.height + (north ? -dy : dy));
  const dragged: Rect = {
    x: west ? start.x + start.width - width : start.x,
    y: north ? start.y + start.height - height : start.y,
    width,
    height,
  };
  const snapped = snapSize(dragged, limits);
  return centredOn(dragged, snapped);
}

const logicalSize = (size: Size) => ({ type: 'Logical' as const, width: size.width, height: size.height });

async function monitorOfWindow(): Promise<ShellMonitor | null> {
  try {
    const current = await invoke('plugin:window|current_monitor');
    if (current) return current;
  } catch {
    // The primary monitor is the fallback.
  }
  try {
    return await invoke('plugin:window|primary_monitor');
  } catch {
    return null;
  }
}

let limits: WindowLimits | null = null;

export function currentLimits(): WindowLimits | null {
  return limits;
}

/** Sets the page's content scale (a CSS variable the root style reads). */
export function applyContentScale(size: Size, root: HTMLElement = document.documentElement): number {
  const scale = contentScale(size);
  if (Number.isFinite(scale) && scale > 0) root.style.setProperty('--content-scale', String(scale));
  return scale;
}

/**
 * Fits the main window to its monitor: limits, first size, centred, the
 * system's own resizing off. Each step's refusal is passed over: the window
 * keeps what the native side gave it.
 */
export async function fitMainWindow(): Promise<WindowLimits | null> {
  if (!isDesktop()) return null;
  const monitor = await monitorOfWindow();
  if (!monitor) return null;
  limits = windowLimits(monitor);
  const steps: Array<() => Promise<unknown>> = [
    () => invoke('plugin:window|set_resizable', { value: false }),
    () => invoke('plugin:window|set_min_size', { value: logicalSize(limits!.min) }),
    () => invoke('plugin:window|set_max_size', { value: logicalSize(limits!.max) }),
    () => invoke('plugin:window|set_size', { value: logicalSize(limits!.first) }),
    () => {
      const place = centredOn(limits!.area, limits!.first);
      return invoke('plugin:window|set_position', { value: { type: 'Logical', x: place.x, y: place.y } });
    },
  ];
  for (const step of steps) await step().catch(() => undefined);
  return limits;
}

/** The window's outer rectangle in logical pixels. */
async function windowRect(scaleFactor: number): Promise<Rect> {
  const [position, size] = await Promise.all([invoke('plugin:window|outer_position'), invoke('plugin:window|outer_size')]);
  return { x: position.x / scaleFactor, y: position.y / scaleFactor, width: size.width / scaleFactor, height: size.height / scaleFactor };
}

/**
 * A corner press: the native resize drag first; where the shell refuses it
 * (it does here), the window follows the pointer until it is released.
 */
export async function startCornerResize(corner: Corner, event: PointerEvent): Promise<void> {
  if (!isDesktop() || event.button !== 0) return;
  event.preventDefault();
  const startX = event.screenX;
  const startY = event.screenY;
  const direction = { nw: 'NorthWest', ne: 'NorthEast', sw: 'SouthWest', se: 'SouthEast' }[corner];
  try {
    await invoke('plugin:window|start_resize_dragging', { value: direction });
    return;
  } catch {
    // Refused: follow the pointer instead.
  }
  const current = limits ?? (await fitMainWindow());
  if (!current) return;
  let start: Rect;
  try {
    start = await windowRect(current.scaleFactor);
  } catch {
    return;
  }
  let pending: { dx: number; dy: number } | null = null;
  let writing = false;
  const write = async () => {
    if (writing || pending === null) return;
    writing = true;
    const { dx, dy } = pending;
    pending = null;
    const rect = dragRect(corner, start, dx, dy, current);
    await invoke('plugin:window|set_size', { value: logicalSize(rect) }).catch(() => undefined);
    await invoke('plugin:window|set_position', { value: { type: 'Logical', x: rect.x, y: rect.y } }).catch(() => undefined);
    writing = false;
    void write();
  };
  const move = (moveEvent: PointerEvent) => {
    pending = { dx: moveEvent.screenX - startX, dy: moveEvent.screenY - startY };
    void write();
  };
  const end = () => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', end);
    window.removeEventListener('pointercancel', end);
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', end);
  window.addEventListener('pointercancel', end);
}

/** Keeps the content scale in step with the window's inner size. */
export function watchContentScale(): () => void {
  const update = () => applyContentScale({ width: window.innerWidth, height: window.innerHeight });
  update();
  window.addEventListener('resize', update);
  return () => window.removeEventListener('resize', update);
}

export function resetWindowGeometryForTests(): void {
  limits = null;
}
