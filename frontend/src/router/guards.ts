// The route guards and the return target of the sign-in screens.
import type { AppState } from '../store/appState';
import { isAuthed } from '../store/records';
import { SIGN_IN_PATHS, routeFor, type RouteEntry } from './paths';

/** Whether the state passes a route's guard. */
export function passesGuard(entry: Pick<RouteEntry, 'guard'>, state: Pick<AppState, 'auth' | 'diagnosticsUnlocked'>): boolean {
  switch (entry.guard) {
    case 'none':
      return true;
    case 'session':
      return isAuthed(state.auth);
    case 'account':
      return isAuthed(state.auth) && state.auth.authFrom === 'account';
    case 'unlocked':
      return state.diagnosticsUnlocked;
  }
}

/** A return target is used only when it is a known route other than the sign-in screens. */
export function isReturnTarget(path: string | null | undefined): path is string {
  return typeof path === 'string' && routeFor(path) !== undefined && !SIGN_IN_PATHS.includes(path);
}

/** The sign-in screen's address, with `returnTo` when it may be used. */
export function loginPath(returnTo?: string | null, path = '/login'): string {
  return isReturnTarget(returnTo) ? `${path}?returnTo=${encodeURIComponent(returnTo)}` : path;
}

/** The return target a sign-in screen was opened with, or "/". */
export function returnTargetOf(query: Record<string, string | undefined>): string {
  const value = query.returnTo;
  return isReturnTarget(value) ? value : '/';
}
