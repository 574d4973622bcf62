import { useState } from 'preact/hooks';
import { useLocation } from 'preact-iso';
import type { ScreenProps } from '../router/paths';
import { useTexts } from '../i18n/useTexts';
import { changePassword } from '../flows/signIn';
import { showNotice } from '../flows/notices';
import { Field, SubmitRow, useSubmit } from './authForm';
import { FIELD_LIMITS } from '../i18n';
import './screen.css';

export default function ResetPasswordPage(props: ScreenProps) {
  const t = useTexts();
  const { route } = useLocation();
  const [oldPassword, setOldPassword] = useState('');
  const [password, setPassword] = useState('');
  const [passwordRepeat, setPasswordRepeat] = useState('');
  const { busy, error, run, mended } = useSubmit();
  const submit = (event: Event) => {
    event.preventDefault();
    void run(async () => {
      await changePassword({ oldPassword, password, passwordRepeat });
      showNotice(t('reset.updated'), 'success');
      route('/');
    });
  };
  return (
    <main class="screen auth">
      <form class="auth-form" onSubmit={submit} onInput={mended} noValidate>
        <h1 class="screen-title">{t(props.titleKey)}</h1>
        <Field label={t('reset.originalPassword')} name="oldPassword" type="password" limit={FIELD_LIMITS.password} value={oldPassword} autocomplete="current-password" onInput={setOldPassword} />
        <Field label={t('reset.newPassword')} name="password" type="password" limit={FIELD_LIMITS.password} value={password} autocomplete="new-password" onInput={setPassword} />
        <Field label={t('reset.repeatPassword')} name="passwordRepeat" type="password" limit={FIELD_LIMITS.password} value={passwordRepeat} autocomplete="new-password" onInput={setPasswordRepeat} />
        <SubmitRow error={error} busy={busy} text={t('reset.submit')} busyText={t('reset.updating')} />
      </form>
    </main>
  );
}
