// The input checks of the sign-in screens. Each returns the text key of the
// first failing check, or null when the input passes.

const ACCOUNT = /^[A-Za-z0-9]{8,24}$/;
const EMAIL = /^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}$/;
// Space (0x20) to "_" (0x5F), or a lower-case letter: no backtick, no braces, no "|" or "~".
const PASSWORD = /^[\x20-\x5Fa-z]{8,20}$/;
const INVITE_CODE = /^[A-Za-z0-9]{4,24}$/;
/** The longest address mail can carry (RFC 5321): what the service takes. */
export const EMAIL_MAX = 254;

/** A field's longest input and the text that says what it takes, as the service checks it. */
export interface FieldLimit {
  maxLength: number;
  hintKey: string;
}

export const FIELD_LIMITS = {
  account: { maxLength: 24, hintKey: 'validation.limit.account' },
  /** An account or an e-mail address: the longer of the two. */
  identifier: { maxLength: EMAIL_MAX, hintKey: 'validation.limit.identifier' },
  password: { maxLength: 20, hintKey: 'validation.limit.password' },
  email: { maxLength: EMAIL_MAX, hintKey: 'validation.limit.email' },
  inviteCode: { maxLength: 24, hintKey: 'validation.limit.inviteCode' },
} as const satisfies Record<string, FieldLimit>;

export function checkAccount(value: string): string | null {
  return ACCOUNT.test(value.trim()) ? null : 'validation.account';
}

export function checkEmail(value: string): string | null {
  const trimmed = value.trim();
  return trimmed.length <= EMAIL_MAX && EMAIL.test(trimmed) ? null : 'validation.email';
}

/** Not trimmed: spaces are part of a password. */
export function checkPassword(value: string): string | null {
  return PASSWORD.test(value) ? null : 'validation.password';
}

export function checkPasswordRepeat(password: string, repeat: string): string | null {
  return checkPassword(repeat) ?? (repeat === password ? null : 'validation.passwordAgain');
}

/** Optional: empty after trimming passes. */
export function checkInviteCode(value: string): string | null {
  const trimmed = value.trim();
  return trimmed === '' || INVITE_CODE.test(trimmed) ? null : 'validation.inviteCode';
}

/** The e-mail verification code: exactly six characters after trimming. */
export function checkEmailCode(value: string): string | null {
  return [...value.trim()].length === 6 ? null : 'forget.codeInvalid';
}

/** The first failing check's key among several, in order. */
export function firstFailure(...results: Array<string | null>): string | null {
  return results.find((result) => result !== null) ?? null;
}
