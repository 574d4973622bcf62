// The records the page builds from what the account service answers. The
// service's data is untrusted: only the listed fields are read, numbers
// become decimal text, and nothing here is ever rendered as markup.
import type { IpStrategy, ProxyNode, SessionSummary } from '../bridge/contract';

export type Fields = Record<string, unknown>;

/** An object (not an array) of untrusted data, else null. */
export function fieldsOf(value: unknown): Fields | null {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Fields) : null;
}

/** A text or finite number as trimmed text; anything else (and an empty text) is null. */
export function textOf(value: unknown): string | null {
  if (typeof value === 'string') {
    const trimmed = value.trim();
    return trimmed.length > 0 ? trimmed : null;
  }
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return null;
}

function firstText(record: Fields | null, keys: readonly string[]): string | null {
  if (!record) return null;
  for (const key of keys) {
    const text = textOf(record[key]);
    if (text !== null) return text;
  }
  return null;
}

// ------------------------------------------------------------- the user

export interface UserRecord {
  userId: string | null;
  username: string | null;
  email: string | null;
  allow: string;
  userType: string;
  expiredAt: string | null;
}

export const NO_USER: UserRecord = Object.freeze({
  userId: null,
  username: null,
  email: null,
  allow: 'free',
  userType: 'visitor',
  expiredAt: null,
});

const TOP_USER_ID_KEYS = [
  'user_id', 'userId', 'userid', 'userID', 'id', 'ID', 'uid', 'UID', 'member_id', 'memberId', 'memberid',
  'memberID', 'account_id', 'accountId', 'accountid', 'accountID',
];
const NESTED_USER_ID_KEYS = [
  'id', 'ID', 'user_id', 'userId', 'userid', 'userID', 'uid', 'UID', 'member_id', 'memberId', 'account_id',
  'accountId', 'uuid',
];
const OWNER_ID_KEYS = ['id', 'user_id', 'userId', 'uid', 'uuid'];
const USERNAME_KEYS = ['username', 'user_name', 'userName', 'account', 'account_name', 'accountName'];

function expiryOf(value: unknown): string | null {
  const seconds = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  if (!Number.isFinite(seconds) || seconds <= 0) return null;
  const date = new Date(seconds * 1000);
  return Number.isNaN(date.getTime()) ? null : date.toISOString();
}

/** The user record of "/miniapi/user/info"'s data; a device session is always a visitor. */
export function buildUser(data: unknown, authFrom: SessionSummary['authFrom']): UserRecord {
  const top = fieldsOf(data) ?? {};
  const nestedUser = fieldsOf(top.user);
  const userId =
    firstText(top, TOP_USER_ID_KEYS) ??
    firstText(nestedUser, NESTED_USER_ID_KEYS) ??
    firstText(fieldsOf(top.account), OWNER_ID_KEYS) ??
    firstText(fieldsOf(top.member), OWNER_ID_KEYS) ??
    firstText(top, ['uuid']);
  const group = textOf(top.group_name);
  return {
    userId,
    username: firstText(top, USERNAME_KEYS) ?? firstText(nestedUser, USERNAME_KEYS),
    email: textOf(top.email),
    allow: group ?? 'free',
    userType: authFrom === 'device' ? 'visitor' : (textOf(top.plan_name) ?? group ?? 'free'),
    expiredAt: expiryOf(top.expired_at),
  };
}

// ------------------------------------------------------------- the nodes

const INSECURE_KEYS = ['allow_insecure', 'allowInsecure', 'insecure', 'skip_cert_verify', 'skipCertVerify'];
const IP_STRATEGY_KEYS = [
  'ipStrategy', 'ip_strategy', 'ip_version_strategy', 'ipVersionStrategy', 'ip_version', 'ipVersion', 'ipv6Mode',
  'ipv6_mode', 'enableIpv6', 'enable_ipv6', 'ipv6',
];
const IPV6_WORDS = new Set(['ipv6', 'v6', '6', 'force_ipv6', 'force-ipv6', 'ipv6_only', 'ipv6-only']);
const AUTO_WORDS = new Set([
  'auto', 'dual', 'dual_stack', 'dual-stack', 'ipv4_ipv6', 'ipv4-ipv6', 'v4v6', 'true', '1', 'on', 'yes',
]);

function firstPresent(record: Fields, keys: readonly string[]): unknown {
  for (const key of keys) {
    if (record[key] !== undefined && record[key] !== null) return record[key];
  }
  return undefined;
}

/** Certificates are checked unless the service plainly says otherwise. */
function allowInsecureOf(value: unknown): boolean {
  if (typeof value === 'boolean') return value;
  if (typeof value === 'number') return value !== 0 && !Number.isNaN(value);
  if (typeof value === 'string') return ['1', 'true', 'yes', 'on'].includes(value.trim().toLowerCase());
  return false;
}

function ipStrategyOf(value: unknown): IpStrategy {
  if (typeof value === 'boolean') return value ? 'auto' : 'ipv4';
  if (typeof value === 'number') return value === 0 || Number.isNaN(value) ? 'ipv4' : 'auto';
  if (typeof value === 'string') {
    const word = value.trim().toLowerCase();
    if (IPV6_WORDS.has(word)) return 'ipv6';
    if (AUTO_WORDS.has(word)) return 'auto';
  }
  return 'ipv4';
}

/** One element of "/miniapi/client/appSubscribe"'s data; null when it names no node. */
export function buildNode(entry: unknown, invalidUrlText: string): ProxyNode | null {
  const record = fieldsOf(entry);
  if (!record) return null;
  const url = typeof record.url === 'string' ? record.url : null;
  const id = firstText(record, ['name', 'server_name', 'url']);
  if (id === null) return null;
  const valid = url !== null && url.trim().length > 0;
  const groups = Array.isArray(record.groups) ? record.groups.map(textOf).filter((g): g is string => g !== null) : [];
  return {
    id,
    name: textOf(record.name) ?? id,
    icon: textOf(record.icon),
    url,
    serverHost: firstText(record, ['server_host', 'serverHost']),
    allowInsecure: allowInsecureOf(firstPresent(record, INSECURE_KEYS)),
    userAgent: firstText(record, ['user_agent', 'userAgent', 'ua']),
    ipStrategy: ipStrategyOf(firstPresent(record, IP_STRATEGY_KEYS)),
    allows: groups,
    delay: null,
    valid,
    invalidReason: valid ? null : invalidUrlText,
  };
}

/** The node list of the subscription's data: a non-array is an empty list. */
export function buildNodes(data: unknown, invalidUrlText: string): ProxyNode[] {
  if (!Array.isArray(data)) return [];
  return data.map((entry) => buildNode(entry, invalidUrlText)).filter((node): node is ProxyNode => node !== null);
}

/** A node is open to a user when it names no group, the free group, or the user's group. */
export function isOpenToUser(node: Pick<ProxyNode, 'allows'>, allow: string): boolean {
  const allows = Array.isArray(node.allows) ? node.allows : [];
  return allows.length === 0 || allows.includes('free') || allows.includes(allow);
}

/** The free group (nodes allowing "free") and the VIP group (all others), in list order. */
export function nodeGroups<N extends Pick<ProxyNode, 'allows'>>(nodes: readonly N[]): { free: N[]; vip: N[] } {
  const free: N[] = [];
  const vip: N[] = [];
  for (const node of nodes) (Array.isArray(node.allows) && node.allows.includes('free') ? free : vip).push(node);
  return { free, vip };
}

// ------------------------------------------------------------- the session

export const NO_SESSION: SessionSummary = Object.freeze({
  authFrom: null,
  authFromKey: null,
  sessionAvailable: false,
  deviceTokenAvailable: false,
});

/** A session summary read field by field. */
export function sessionSummaryOf(value: unknown): SessionSummary {
  const record = fieldsOf(value) ?? {};
  const from = record.authFrom === 'account' || record.authFrom === 'device' ? record.authFrom : null;
  return {
    authFrom: from,
    authFromKey: typeof record.authFromKey === 'string' && record.authFromKey.length > 0 ? record.authFromKey : null,
    sessionAvailable: record.sessionAvailable === true,
    deviceTokenAvailable: record.deviceTokenAvailable === true,
  };
}

export function isAuthed(summary: SessionSummary): boolean {
  return summary.authFrom !== null && summary.authFromKey !== null && summary.sessionAvailable;
}

/** What identifies a session: its change starts a re-sync. Empty when not authed. */
export function sessionSignature(summary: SessionSummary): string {
  if (!isAuthed(summary)) return '';
  return [
    summary.authFrom,
    summary.authFromKey,
    summary.sessionAvailable ? '1' : '0',
    summary.deviceTokenAvailable ? '1' : '0',
  ].join('|');
}
