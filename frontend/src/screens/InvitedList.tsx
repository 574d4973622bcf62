// The table of invited friends, with the time each joined.
import type { InvitedUser } from '../flows/invite';
import { formatOrderTime } from '../flows/plans';
import { useTexts } from '../i18n/useTexts';

export function InvitedList(props: { users: InvitedUser[] }) {
  const t = useTexts();
  return (
    <table class="orders-table">
      <thead>
        <tr>
          <th>{t('invite.historyId')}</th>
          <th>{t('orders.time')}</th>
        </tr>
      </thead>
      <tbody>
        {props.users.map((user, i) => (
          <tr key={`${user.id}-${i}`}>
            <td>{user.id}</td>
            <td>{formatOrderTime(user.joinedAt)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
