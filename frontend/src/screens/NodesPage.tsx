import type { ScreenProps } from '../router/routes';
import { ScreenTitle } from './ScreenTitle';

export default function NodesPage(props: ScreenProps) {
  return <ScreenTitle titleKey={props.titleKey} />;
}
