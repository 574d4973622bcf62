import type { ScreenProps } from '../router/routes';
import { ScreenTitle } from './ScreenTitle';

export default function InviteHistoryPage(props: ScreenProps) {
  return <ScreenTitle titleKey={props.titleKey} />;
}
