import { useState } from 'preact/hooks';
import { useLocation } from 'preact-iso';
import type { ScreenProps } from '../router/paths';
import { returnTargetOf } from '../router/guards';
import { useTexts } from '../i18n/useTexts';
import { accountLogin } from '../flows/signIn';
import { AuthLink, Field, PolicyCheckbox, SubmitRow, useSubmit } from './authForm';
import { FIELD_LIMITS } from '../i18n';
import './screen.css';

export default function LoginPage(props: ScreenProps) {
  const t = useTexts();
  const { query, route } = useLocation();
  const returnTo = returnTargetOf(query);
  const [identifier, setIdentifier] = useState('');
  const [password, setPassword] = useState('');
  const [accepted, setAccepted] = useState(false);
  const { busy, error, run, mended } = useSubmit();
  const submit = (event: Event) => {
    event.preventDefault();
    void run(async () => {
      await accountLogin({ identifier, password, policyAccepted: accepted });
      route(returnTo, true);
    });
  };
  return (
    <main class="screen auth">
      <form class="auth-form" onSubmit={submit} onInput={mended} noValidate>
        <h1 class="screen-title">{t(props.titleKey)}</h1>
        <Field label={t('login.accountEmail')} name="identifier" limit={FIELD_LIMITS.identifier} value={identifier} autocomplete="username" onInput={setIdentifier} />
        <Field label={t('login.password')} name="password" type="password" limit={FIELD_LIMITS.password} value={password} autocomplete="current-password" onInput={setPassword} />
        <PolicyCheckbox checked={accepted} onChange={setAccepted} />
        <SubmitRow error={error} busy={busy} text={t('login.submit')} busyText={t('login.submitting')} />
        <div class="auth-links">
          <AuthLink path="/signup" returnTo={returnTo} label={t('login.signup')} />
          <AuthLink path="/forget-password" returnTo={returnTo} label={t('login.forget')} />
        </div>
      </form>
    </main>
  );
}
