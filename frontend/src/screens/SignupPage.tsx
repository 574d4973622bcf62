import { useState } from 'preact/hooks';
import { useLocation } from 'preact-iso';
import type { ScreenProps } from '../router/paths';
import { returnTargetOf } from '../router/guards';
import { useTexts } from '../i18n/useTexts';
import { signUp } from '../flows/signIn';
import { AuthLink, Field, PolicyCheckbox, SubmitRow, useSubmit } from './authForm';
import { FIELD_LIMITS } from '../i18n';
import './screen.css';

export default function SignupPage(props: ScreenProps) {
  const t = useTexts();
  const { query, route } = useLocation();
  const returnTo = returnTargetOf(query);
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [passwordRepeat, setPasswordRepeat] = useState('');
  const [email, setEmail] = useState('');
  const [inviteCode, setInviteCode] = useState('');
  const [accepted, setAccepted] = useState(false);
  const { busy, error, run, mended } = useSubmit();
  const submit = (event: Event) => {
    event.preventDefault();
    void run(async () => {
      await signUp({ username, password, passwordRepeat, email, inviteCode, policyAccepted: accepted });
      route(returnTo, true);
    });
  };
  return (
    <main class="screen auth">
      <form class="auth-form" onSubmit={submit} onInput={mended} noValidate>
        <h1 class="screen-title">{t(props.titleKey)}</h1>
        <Field label={t('signup.account')} name="username" limit={FIELD_LIMITS.account} value={username} autocomplete="username" onInput={setUsername} />
        <Field label={t('login.password')} name="password" type="password" limit={FIELD_LIMITS.password} value={password} autocomplete="new-password" onInput={setPassword} />
        <Field label={t('signup.passwordAgain')} name="passwordRepeat" type="password" limit={FIELD_LIMITS.password} value={passwordRepeat} autocomplete="new-password" onInput={setPasswordRepeat} />
        <Field label={t('signup.emailOptional')} name="email" type="email" limit={FIELD_LIMITS.email} value={email} onInput={setEmail} />
        <Field label={t('signup.inviteOptional')} name="inviteCode" limit={FIELD_LIMITS.inviteCode} value={inviteCode} onInput={setInviteCode} />
        <PolicyCheckbox checked={accepted} onChange={setAccepted} />
        <SubmitRow error={error} busy={busy} text={t('route.signup')} busyText={t('signup.submitting')} />
        <div class="auth-links">
          <AuthLink path="/login" returnTo={returnTo} label={t('route.login')} />
        </div>
      </form>
    </main>
  );
}
