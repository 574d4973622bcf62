// Browser preview: without the desktop bridge the page calls the account
// service itself, over HTTPS at the build's service address, with a 10 s
// timeout and form-encoded POST bodies. The session the service issues
// (`token`, `auth_data`) lives in this module's memory only: nothing is ever
// written to local or session storage.
import type { NativeApiRequest, SessionSummary } from '../bridge/contract';
import { t } from '../i18n/state';
import { NO_SESSION } from '../store/records';

declare const __PYRROX_API_BASE_URL__: string;

/** The account service's address this page was built for. */
export const API_BASE_URL: string = __PYRROX_API_BASE_URL__;

export const PREVIEW_TIMEOUT_MS = 10_000;
export const FORM_CONTENT_TYPE = 'application/x-www-form-urlencoded;charset=UTF-8';

interface PreviewSession {
  authFrom: 'account' | 'device';
  authFromKey: string;
  token: string;
  authData: string;
}

let session: PreviewSession | null = null;

export function previewSessionSummary(): SessionSummary {
  if (!session) return NO_SESSION;
  return { authFrom: session.authFrom, authFromKey: session.authFromKey, sessionAvailable: true, deviceTokenAvailable: false };
}

export function clearPreviewSession(): void {
  session = null;
}

/** Takes the session of a sign-in's data; it counts only with both `token` and `auth_data`. */
export function takePreviewSession(authFrom: 'account' | 'device', key: string, data: unknown): SessionSummary {
  const record = data !== null && typeof data === 'object' ? (data as Record<string, unknown>) : {};
  const token = typeof record.token === 'string' ? record.token.trim() : '';
  const authData = typeof record.auth_data === 'string' ? record.auth_data.trim() : '';
  session = token !== '' && authData !== '' && key.trim() !== '' ? { authFrom, authFromKey: key.trim(), token, authData } : null;
  return previewSessionSummary();
}

export type DesktopFeature = 'apiRequest' | 'proxyDiagnostics' | 'fullDiagnostics' | 'manualDiagnostics';

/** What browser preview cannot do: the localized text saying it needs the desktop app. */
export function desktopRequired(feature: DesktopFeature): Error {
  return new Error(t(`desktop.runtimeRequired.${feature}`));
}

/**
 * The service address joined with a path. Only an https address is ever
 * used: without one, service calls need the desktop app.
 */
export function previewUrl(path: string, base: string = API_BASE_URL): URL {
  let root: URL;
  try {
    root = new URL(base);
  } catch {
    throw desktopRequired('apiRequest');
  }
  if (root.protocol !== 'https:') throw desktopRequired('apiRequest');
  if (!path.startsWith('/') || path.startsWith('//')) throw new Error(`"${path}" is not a service path`);
  const prefix = root.pathname.endsWith('/') ? root.pathname.slice(0, -1) : root.pathname;
  return new URL(`${root.origin}${prefix}${path}`);
}

function paramText(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

/**
 * Sends one service call and answers the service's JSON body (its envelope).
 * Signed-in calls carry the session's `token` parameter and its
 * authorization value; a refused session is forgotten.
 */
export async function previewRequest(payload: NativeApiRequest, fetcher: typeof fetch = fetch): Promise<unknown> {
  const url = previewUrl(payload.url);
  const method = payload.method.toUpperCase();
  const used = session;
  const params = new URLSearchParams();
  for (const [name, value] of Object.entries(payload.params)) params.append(name, paramText(value));
  if (used && payload.intent !== 'auth') params.set('token', used.token);
  const headers: Record<string, string> = { ...payload.headers };
  if (used && payload.intent !== 'auth') headers.Authorization = used.authData;
  let body: string | undefined;
  if (method === 'POST') {
    headers['Content-Type'] = FORM_CONTENT_TYPE;
    body = params.toString();
  } else {
    for (const [name, value] of params) url.searchParams.append(name, value);
  }
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), PREVIEW_TIMEOUT_MS);
  let text: string;
  try {
    const response = await fetcher(url.toString(), { method, headers, body, signal: abort.signal, credentials: 'omit' });
    text = await response.text();
  } catch {
    // No address or transport detail reaches the screen.
    throw new Error('api.networkError');
  } finally {
    clearTimeout(timer);
  }
  let envelope: unknown;
  try {
    envelope = JSON.parse(text);
  } catch {
    throw new Error('api.invalidResponse');
  }
  const code = (envelope as { code?: unknown } | null)?.code;
  if ((code === 401 || code === 403) && used !== null && session === used) session = null;
  return envelope;
}

export function resetPreviewForTests(): void {
  session = null;
}
