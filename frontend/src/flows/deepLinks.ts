// Links from outside ("pyrrox://plans" and the like): the ones received
// before the page listened, then each "deep-link-opened". Only the first link
// of a delivery counts; its path chooses a route and nothing of it is ever
// rendered as markup or handed to a command.
import type { DeepLink } from '../bridge/contract';
import { invoke, isDesktop, listen } from '../bridge/ipc';
import { t } from '../i18n';
import { appStore } from '../store/appState';
import { showNotice } from './notices';

/** Paths that open the route of the same name. */
export const DEEP_LINK_ROUTES: readonly string[] = [
  'login',
  'signup',
  'forget-password',
  'nodes',
  'plans',
  'orders',
  'invite',
  'invite-history',
  'general-settings',
  'language',
  'mode',
  'type',
  'setting',
  'reset-password',
  'about',
  'about-us',
];

const ORDER_WORDS = ['orders', 'order', 'payment', 'pay'];
const PLAN_WORDS = ['plans', 'plan'];

export interface StoredDeepLink {
  url: string;
  path: string;
  params: Record<string, string>;
}

/** The route a link's path opens, or null when the link names no screen. */
export function deepLinkRoute(rawPath: string): string | null {
  const path = rawPath.trim().replace(/^\/+|\/+$/g, '').trim();
  if (path === '' || DEEP_LINK_ROUTES.includes(path)) return `/${path}`;
  const segments = path
    .toLowerCase()
    .split('/')
    .map((segment) => segment.trim())
    .filter((segment) => segment !== '');
  if (segments.length === 0) return '/';
  if (segments.some((segment) => ORDER_WORDS.includes(segment))) return '/orders';
  if (segments.some((segment) => PLAN_WORDS.includes(segment))) return '/plans';
  if (segments.includes('invite')) return '/invite';
  return null;
}

/** A delivered link as the page keeps it; null when it is not one. */
export function readDeepLink(value: unknown): StoredDeepLink | null {
  if (value === null || typeof value !== 'object') return null;
  const link = value as Partial<Record<keyof DeepLink, unknown>>;
  const params: Record<string, string> = {};
  if (Array.isArray(link.params)) {
    for (const pair of link.params) {
      if (Array.isArray(pair) && typeof pair[0] === 'string' && typeof pair[1] === 'string') params[pair[0]] = pair[1];
    }
  }
  return { url: typeof link.url === 'string' ? link.url : '', path: typeof link.path === 'string' ? link.path : '', params };
}

/** Opens a route from outside the router's components (the router follows the history). */
export function navigateTo(path: string): void {
  if (window.location.pathname === path) return;
  window.history.pushState(null, '', path);
  window.dispatchEvent(new PopStateEvent('popstate'));
}

/** Routes the first link of a delivery; the others are ignored. */
export function openDeepLinks(links: unknown, navigate: (path: string) => void = navigateTo): void {
  if (!Array.isArray(links) || links.length === 0) return;
  const link = readDeepLink(links[0]);
  if (link === null) return;
  appStore.set({ deepLink: link });
  const route = deepLinkRoute(link.path);
  if (route !== null) navigate(route);
  else showNotice(t('system.deepLinkReceived', { url: link.url }), 'info');
}

/** Takes the links received before the page listened, then each new one. Returns the stop function. */
export function watchDeepLinks(navigate: (path: string) => void = navigateTo): () => void {
  if (!isDesktop()) return () => undefined;
  let stopped = false;
  let unlisten: (() => Promise<void>) | null = null;
  listen('deep-link-opened', (payload) => openDeepLinks(payload, navigate)).then(
    (stop) => {
      if (stopped) void stop().catch(() => undefined);
      else unlisten = stop;
    },
    () => undefined,
  );
  invoke('get_current_deep_links').then(
    (links) => {
      if (!stopped) openDeepLinks(links, navigate);
    },
    () => undefined,
  );
  return () => {
    stopped = true;
    if (unlisten) void unlisten().catch(() => undefined);
  };
}
