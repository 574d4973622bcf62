// Invitations: the invite code and link, the number of friends invited and
// the reward in hours; the first page of invited users; copying to the
// clipboard (an image where the clipboard takes one).
import { apiRequest } from '../api/request';
import { t } from '../i18n';
import { fieldsOf, textOf, type Fields } from '../store/records';

export const INVITE_PATH = '/miniapi/user/invite/fetch';
export const INVITED_USERS_PATH = '/miniapi/user/invite/inviteUser';
export const INVITED_PAGE_SIZE = 20;

export interface InviteInfo {
  code: string;
  url: string;
  invited: number;
  rewardHours: number;
}

export interface InvitedUser {
  id: string;
  /** Seconds since 1970; null when unknown. */
  joinedAt: number | null;
}

const text = (value: unknown): string => textOf(value) ?? '';
const count = (value: unknown): number => {
  const n = typeof value === 'number' ? value : typeof value === 'string' ? Number(value) : NaN;
  return Number.isFinite(n) && n > 0 ? n : 0;
};

export function buildInvite(data: unknown): InviteInfo {
  const record = fieldsOf(data) ?? {};
  const first = Array.isArray(record.codes) ? fieldsOf(record.codes[0]) : null;
  return {
    code: text(first?.code),
    url: text(first?.url),
    invited: Array.isArray(record.invite_user) ? record.invite_user.length : count(record.invite_user),
    rewardHours: count(record.grant_reward),
  };
}

/** The invited users of a page answer: a list, or a list inside `data`, `list` or `records`. */
export function buildInvitedUsers(data: unknown): InvitedUser[] {
  const record = fieldsOf(data);
  const list = Array.isArray(data) ? data : [record?.data, record?.list, record?.records].find(Array.isArray) ?? [];
  const users: InvitedUser[] = [];
  for (const entry of list as unknown[]) {
    const user = fieldsOf(entry);
    if (user === null) continue;
    const at = count(user.created_at);
    users.push({ id: text(user.id) || text(user.user_id) || text(user.email) || '--', joinedAt: at > 0 ? at : null });
  }
  return users;
}

export async function fetchInvite(): Promise<InviteInfo> {
  return buildInvite(await apiRequest({ url: INVITE_PATH }));
}

/** The first page (20) of invited users. */
export async function fetchInvitedUsers(): Promise<InvitedUser[]> {
  return buildInvitedUsers(await apiRequest({ url: INVITED_USERS_PATH, params: { current: 1, page_size: INVITED_PAGE_SIZE } }));
}

export async function copyText(value: string): Promise<void> {
  await navigator.clipboard.writeText(value);
}

/** Copies a PNG; throws "invite.qrCopyUnsupported" where the clipboard takes no images. */
export async function copyPng(png: Blob): Promise<void> {
  const clipboard = navigator.clipboard as Clipboard | undefined;
  if (typeof ClipboardItem === 'undefined' || typeof clipboard?.write !== 'function') throw new Error(t('invite.qrCopyUnsupported'));
  await clipboard.write([new ClipboardItem({ 'image/png': png })]);
}

/** A "data:image/png;base64," address as a blob (the page may not fetch data addresses). */
export function pngOfDataUrl(dataUrl: string): Blob {
  const base64 = dataUrl.slice(dataUrl.indexOf(',') + 1);
  const bytes = Uint8Array.from(atob(base64), (char) => char.charCodeAt(0));
  return new Blob([bytes], { type: 'image/png' });
}
