import { useEffect, useRef, useState } from 'preact/hooks';
import { useLocation } from 'preact-iso';
import type { ScreenProps } from '../router/paths';
import { loginPath, returnTargetOf } from '../router/guards';
import { errorText } from '../i18n';
import { useTexts } from '../i18n/useTexts';
import { CODE_COUNTDOWN_SECONDS, resetForgottenPassword, sendResetCode, startCountdown } from '../flows/signIn';
import { showNotice } from '../flows/notices';
import { appStore } from '../store/appState';
import { AuthLink, Field, SubmitRow, useSubmit } from './authForm';
import { FIELD_LIMITS } from '../i18n';
import './screen.css';

export default function ForgetPasswordPage(props: ScreenProps) {
  const t = useTexts();
  const { query, route } = useLocation();
  const returnTo = returnTargetOf(query);
  const [email, setEmail] = useState('');
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [passwordRepeat, setPasswordRepeat] = useState('');
  const [left, setLeft] = useState(0);
  const [sending, setSending] = useState(false);
  const stopCountdown = useRef<(() => void) | null>(null);
  const { busy, error, run, mended } = useSubmit();
  useEffect(() => () => stopCountdown.current?.(), []);

  const sendCode = async () => {
    if (sending || left > 0) return;
    setSending(true);
    try {
      await sendResetCode(email);
      showNotice(t('forget.codeSent'), 'success');
      stopCountdown.current?.();
      stopCountdown.current = startCountdown(CODE_COUNTDOWN_SECONDS, setLeft);
    } catch (failure) {
      showNotice(errorText(failure, appStore.get().language));
    } finally {
      setSending(false);
    }
  };
  const submit = (event: Event) => {
    event.preventDefault();
    void run(async () => {
      await resetForgottenPassword({ email, code, password, passwordRepeat });
      showNotice(t('forget.resetDone'), 'success');
      route(loginPath(returnTo === '/' ? null : returnTo));
    });
  };
  return (
    <main class="screen auth">
      <form class="auth-form" onSubmit={submit} onInput={mended} noValidate>
        <h1 class="screen-title">{t(props.titleKey)}</h1>
        <Field label={t('forget.email')} name="email" type="email" limit={FIELD_LIMITS.email} value={email} autocomplete="email" onInput={setEmail} />
        <Field label={t('forget.emailCode')} name="code" value={code} onInput={setCode}>
          <button type="button" class="secondary" disabled={sending || left > 0} onClick={() => void sendCode()}>
            {left > 0 ? t('common.codeCountdown', { count: left }) : sending ? t('forget.sendingCode') : t('common.sendCode')}
          </button>
        </Field>
        <Field label={t('forget.newPassword')} name="password" type="password" limit={FIELD_LIMITS.password} value={password} autocomplete="new-password" onInput={setPassword} />
        <Field label={t('forget.repeatPassword')} name="passwordRepeat" type="password" limit={FIELD_LIMITS.password} value={passwordRepeat} autocomplete="new-password" onInput={setPasswordRepeat} />
        <SubmitRow error={error} busy={busy} text={t('forget.submit')} busyText={t('forget.resetting')} />
        <div class="auth-links">
          <AuthLink path="/login" returnTo={returnTo} label={t('route.login')} />
        </div>
      </form>
    </main>
  );
}
