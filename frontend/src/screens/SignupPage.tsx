import type { ScreenProps } from '../router/routes';
import { ScreenTitle } from './ScreenTitle';

export default function SignupPage(props: ScreenProps) {
  return <ScreenTitle titleKey={props.titleKey} />;
}
