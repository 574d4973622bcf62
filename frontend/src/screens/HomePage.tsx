import type { ScreenProps } from '../router/routes';
import { ScreenTitle } from './ScreenTitle';

export default function HomePage(props: ScreenProps) {
  return <ScreenTitle titleKey={props.titleKey} />;
}
