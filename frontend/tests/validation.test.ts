import { describe, expect, it } from 'vitest';
import {
  checkAccount,
  checkEmail,
  checkEmailCode,
  checkInviteCode,
  checkPassword,
  checkPasswordRepeat,
  firstFailure,
  translate,
} from '../src/i18n';

describe('input checks', () => {
  it.each<[string, string, string | null]>([
    ['7 characters', 'abcdefg', 'validation.account'],
    ['8 characters', 'abcdefg1', null],
    ['24 characters', 'A'.repeat(24), null],
    ['25 characters', 'A'.repeat(25), 'validation.account'],
    ['trimmed first', '  abcdefg1  ', null],
    ['no symbols', 'abcd_efg1', 'validation.account'],
    ['ASCII only', 'abcdéfg12', 'validation.account'],
  ])('account of %s', (_case, value, expected) => {
    expect(checkAccount(value)).toBe(expected);
  });

  it.each<[string, string | null]>([
    ['user.name+tag@mail.example.com', null],
    [' a_b%c-d@x-y.io ', null],
    ['name@example', 'validation.email'],
    ['name@example.c', 'validation.email'],
    ['name@@example.com', 'validation.email'],
    ['@example.com', 'validation.email'],
    ['name example@example.com', 'validation.email'],
    ['name@example.c0m', 'validation.email'],
    // The longest address mail carries is 254 characters; the service refuses more.
    [`${'a'.repeat(64)}@${'b'.repeat(185)}.com`, null],
    [`${'a'.repeat(64)}@${'b'.repeat(186)}.com`, 'validation.email'],
    [`${'a'.repeat(300)}@example.com`, 'validation.email'],
  ])('email %j', (value, expected) => {
    expect(checkEmail(value)).toBe(expected);
  });

  it.each<[string, string, string | null]>([
    ['with "("', 'pass(word1', null],
    ['with "/"', 'pass/word1', null],
    ['with "<"', 'pass<word1', null],
    ['with capitals, digits and a space', 'Pass Word 99', null],
    ['with a backtick', 'pass`word1', 'validation.password'],
    ['with "{"', 'pass{word1', 'validation.password'],
    ['with "}"', 'pass}word1', 'validation.password'],
    ['with "~"', 'pass~word1', 'validation.password'],
    ['with a non-ASCII letter', 'passwörd1', 'validation.password'],
    ['of 7 characters', 'abcdefg', 'validation.password'],
    ['of 20 characters', 'a'.repeat(20), null],
    ['of 21 characters', 'a'.repeat(21), 'validation.password'],
    ['not trimmed: the spaces count', '  abcdef', null],
  ])('password %s', (_case, value, expected) => {
    expect(checkPassword(value)).toBe(expected);
  });

  it('checks the repeat as a password first, then for equality', () => {
    expect(checkPasswordRepeat('password1', 'password1')).toBeNull();
    expect(checkPasswordRepeat('password1', 'password2')).toBe('validation.passwordAgain');
    expect(checkPasswordRepeat('password1', 'short')).toBe('validation.password');
    expect(translate('EN', 'validation.passwordAgain')).toBe('The two passwords are different.');
  });

  it.each<[string, string | null]>([
    ['', null],
    ['   ', null],
    ['abc', 'validation.inviteCode'],
    ['abcd', null],
    [' AB12CD ', null],
    ['A'.repeat(25), 'validation.inviteCode'],
    ['ab-cd', 'validation.inviteCode'],
  ])('optional invite code %j', (value, expected) => {
    expect(checkInviteCode(value)).toBe(expected);
  });

  it.each<[string, string | null]>([
    ['123456', null],
    [' 12345a ', null],
    ['12345', 'forget.codeInvalid'],
    ['1234567', 'forget.codeInvalid'],
  ])('six-character code %j', (value, expected) => {
    expect(checkEmailCode(value)).toBe(expected);
  });

  it('shows the first failing check', () => {
    expect(firstFailure(null, checkEmail('x'), checkPassword('`'))).toBe('validation.email');
    expect(firstFailure(null, null)).toBeNull();
    expect(translate('EN', 'validation.account')).toBe('Account must be 8-24 letters or numbers.');
  });
});
