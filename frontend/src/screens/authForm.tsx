// The pieces the sign-in screens share: a labelled field, the policy
// checkbox and the form's running state with its error line.
import { showPolicy } from '../flows/documents';
import './features.css';
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { useLocation } from 'preact-iso';
import { loginPath } from '../router/guards';
import { errorText, type FieldLimit } from '../i18n';
import { useTexts } from '../i18n/useTexts';
import { appStore } from '../store/appState';

/** A labelled input; with a limit, no longer than the service takes, and a line saying what it takes. */
export function Field(props: {
  label: string;
  name: string;
  value: string;
  type?: 'text' | 'password' | 'email';
  autocomplete?: string;
  limit?: FieldLimit;
  onInput: (value: string) => void;
  children?: ComponentChildren;
}) {
  const t = useTexts();
  const hintId = props.limit ? `field-hint-${props.name}` : undefined;
  return (
    <label class="field">
      <span>{props.label}</span>
      <span class="field-row">
        <input
          name={props.name}
          // The three kinds this form uses; all take text.
          type={(props.type ?? 'text') as 'text'}
          value={props.value}
          autocomplete={props.autocomplete ?? 'off'}
          maxLength={props.limit?.maxLength}
          aria-describedby={hintId}
          onInput={(event) => props.onInput((event.currentTarget as HTMLInputElement).value)}
        />
        {props.children}
      </span>
      {props.limit && (
        <span class="field-hint" id={hintId}>
          {t(props.limit.hintKey)}
        </span>
      )}
    </label>
  );
}

/**
 * The box is taken at its own "input", which reaches it before the form's
 * (whose `mended` may redraw the form): a redraw between "input" and
 * "change" would put the box back as the state still had it, and "change"
 * would then read that. "change" is heard too; it brings the same value.
 */
export function PolicyCheckbox(props: { checked: boolean; onChange: (checked: boolean) => void }) {
  const t = useTexts();
  const take = (event: Event) => props.onChange((event.currentTarget as HTMLInputElement).checked);
  return (
    <label class="policy">
      <input type="checkbox" checked={props.checked} onInput={take} onChange={take} />
      <span>
        {t('policy.agree')}{' '}
        <button type="button" class="policy-link" onClick={() => showPolicy('user')}>
          {t('policy.user')}
        </button>
        {' '}
        {/* The "·" and the second document stay on one line. */}
        <span class="policy-pair">
          {'· '}
          <button type="button" class="policy-link" onClick={() => showPolicy('privacy')}>
            {t('policy.privacy')}
          </button>
        </span>
      </span>
    </label>
  );
}

/**
 * A form's submission: busy while it runs, the failure's text (as the user
 * reads it) after, until the person changes a field of the form (give
 * `mended` as the form's `onInput`).
 */
export function useSubmit(): {
  busy: boolean;
  error: string | null;
  run: (work: () => Promise<void>) => Promise<void>;
  mended: () => void;
} {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async (work: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (failure) {
      setError(errorText(failure, appStore.get().language));
    } finally {
      setBusy(false);
    }
  };
  const mended = () => {
    if (error !== null) setError(null);
  };
  return { busy, error, run, mended };
}

export function FormError(props: { error: string | null }) {
  return props.error ? (
    <p class="form-error" role="alert">
      {props.error}
    </p>
  ) : null;
}

/** The form's error line and its submit button, which says `busyText` while the form runs. */
export function SubmitRow(props: { error: string | null; busy: boolean; text: string; busyText: string }) {
  return (
    <>
      <FormError error={props.error} />
      <button type="submit" class="primary" disabled={props.busy}>
        {props.busy ? props.busyText : props.text}
      </button>
    </>
  );
}

/** A link to another sign-in screen that keeps the return target. */
export function AuthLink(props: { path: string; returnTo: string; label: string }) {
  const { route } = useLocation();
  const target = loginPath(props.returnTo, props.path);
  return (
    <a
      href={target}
      onClick={(event) => {
        event.preventDefault();
        route(target);
      }}
    >
      {props.label}
    </a>
  );
}
