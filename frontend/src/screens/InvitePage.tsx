// Invite: the invite code and link with copy buttons, the link's QR code
// (copied as an image where the clipboard takes one), the reward in hours,
// and the first friends who joined.
import { useEffect, useState } from 'preact/hooks';
import { useLocation } from 'preact-iso';
import { copyPng, copyText, fetchInvite, fetchInvitedUsers, pngOfDataUrl, type InviteInfo, type InvitedUser } from '../flows/invite';
import { showError, showNotice } from '../flows/notices';
import { useTexts } from '../i18n/useTexts';
import type { ScreenProps } from '../router/paths';
import { InvitedList } from './InvitedList';
import { qrDataUrl } from './inviteQr';
import './screen.css';
import './features.css';

export default function InvitePage(props: ScreenProps) {
  const t = useTexts();
  const { route } = useLocation();
  const [info, setInfo] = useState<InviteInfo | null>(null);
  const [failed, setFailed] = useState(false);
  const [users, setUsers] = useState<InvitedUser[]>([]);
  const [qr, setQr] = useState<string | null>(null);
  const [qrFailed, setQrFailed] = useState(false);
  useEffect(() => {
    fetchInvite().then(setInfo, (error: unknown) => {
      setFailed(true);
      showError(error);
    });
    fetchInvitedUsers().then(setUsers, () => undefined);
  }, []);
  useEffect(() => {
    if (!info || info.url === '') return;
    qrDataUrl(info.url).then(setQr, () => setQrFailed(true));
  }, [info?.url]);

  const copy = (value: string) => {
    copyText(value).then(
      () => showNotice(t('invite.copied'), 'success'),
      (error: unknown) => showError(error),
    );
  };
  const copyQr = () => {
    if (qr === null) return;
    copyPng(pngOfDataUrl(qr)).then(
      () => showNotice(t('invite.qrCopied'), 'success'),
      (error: unknown) => showError(error),
    );
  };

  return (
    <main class="screen invite" data-screen="invite">
      <div class="screen-head">
        <h1 class="screen-title">{t(props.titleKey)}</h1>
        <button type="button" class="link-button" onClick={() => route('/invite-history')}>
          {t('invite.history')}
        </button>
      </div>
      <p class="muted">{t('invite.sub')}</p>
      {info === null && !failed && <p class="muted">{t('invite.loading')}</p>}
      {failed && <p class="form-error">{t('invite.unavailable')}</p>}
      {info !== null && (
        <div class="invite-grid">
          <section class="card invite-details">
            <dl>
              <dt>{t('invite.people')}</dt>
              <dd data-field="invited">{info.invited}</dd>
              <dt>{t('invite.reward')}</dt>
              <dd data-field="reward">{t('invite.rewardHours', { hours: info.rewardHours })}</dd>
              <dt>{t('invite.code')}</dt>
              <dd class="invite-value" data-field="code">
                {info.code || '--'}
              </dd>
              <dt>{t('invite.url')}</dt>
              <dd class="invite-value" data-field="link">
                {info.url || t('invite.linkUnavailable')}
              </dd>
            </dl>
            <div class="dialog-actions">
              <button type="button" disabled={info.code === ''} onClick={() => copy(info.code)}>
                {t('invite.copy')}
              </button>
              <button type="button" disabled={info.url === ''} onClick={() => copy(info.url)}>
                {t('invite.copyLink')}
              </button>
            </div>
          </section>
          <section class="card invite-qr">
            {qr !== null ? (
              <img src={qr} width={256} height={256} alt={t('invite.url')} data-field="qr" />
            ) : (
              <p class="muted">{info.url === '' || qrFailed ? t('invite.qrUnavailable') : t('common.loading')}</p>
            )}
            <button type="button" disabled={qr === null} onClick={copyQr}>
              {t('invite.copyQr')}
            </button>
          </section>
        </div>
      )}
      {users.length > 0 && (
        <section class="card">
          <h2 class="invite-subtitle">{t('invite.invited')}</h2>
          <InvitedList users={users.slice(0, 5)} />
        </section>
      )}
    </main>
  );
}
