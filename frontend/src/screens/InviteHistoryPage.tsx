// Invite history: the first page (20) of the friends who joined, with the time each joined.
import { useEffect, useState } from 'preact/hooks';
import { useLocation } from 'preact-iso';
import { fetchInvitedUsers, type InvitedUser } from '../flows/invite';
import { useTexts } from '../i18n/useTexts';
import type { ScreenProps } from '../router/paths';
import { InvitedList } from './InvitedList';
import './screen.css';
import './features.css';

export default function InviteHistoryPage(props: ScreenProps) {
  const t = useTexts();
  const { route } = useLocation();
  const [users, setUsers] = useState<InvitedUser[] | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    fetchInvitedUsers().then(setUsers, () => setFailed(true));
  }, []);
  return (
    <main class="screen invite" data-screen="invite-history">
      <div class="screen-head">
        <h1 class="screen-title">{t(props.titleKey)}</h1>
        <button type="button" class="link-button" onClick={() => route('/invite')}>
          {t('invite.backToInvite')}
        </button>
      </div>
      <p class="muted">{t('invite.historySub')}</p>
      {failed && <p class="form-error">{t('invite.historyUnavailable')}</p>}
      {!failed && users === null && <p class="muted">{t('invite.loadingHistory')}</p>}
      {users !== null && users.length === 0 && <p class="muted">{t('invite.emptyHistory')}</p>}
      {users !== null && users.length > 0 && (
        <InvitedList users={users} />
      )}
    </main>
  );
}
