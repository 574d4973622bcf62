import type { ScreenProps } from '../router/routes';
import { ScreenTitle } from './ScreenTitle';

export default function GeneralSettingsPage(props: ScreenProps) {
  return <ScreenTitle titleKey={props.titleKey} />;
}
