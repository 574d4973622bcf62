import type { ComponentType } from 'preact';
import { useEffect } from 'preact/hooks';
import { LocationProvider, Route, Router, useLocation } from 'preact-iso';
import { Layout } from '../layout/Layout';
import { showContentFromTop } from '../layout/contentPane';
import { appStore } from '../store/appState';
import { useStore } from '../scenes/useStore';
import { passesGuard, loginPath } from './guards';
import { ROUTES, routeFor, type RouteEntry, type ScreenProps } from './paths';
import { SCREENS } from './routes';

/**
 * A guarded screen: shown when its guard passes; otherwise, once the page is
 * initialized, the sign-in screen opens with this route as return target
 * (before that nothing shows, since the session is not known yet).
 */
function Guarded(props: ScreenProps & { entry: RouteEntry }) {
  const { route } = useLocation();
  const initialized = useStore(appStore, (state) => state.initialized);
  const passes = useStore(appStore, (state) => passesGuard(props.entry, state));
  useEffect(() => {
    if (initialized && !passes) route(loginPath(props.entry.path), true);
  }, [initialized, passes]);
  if (!passes) return null;
  const Screen = SCREENS[props.entry.screen];
  return <Screen titleKey={props.titleKey} />;
}

function screenOf(entry: RouteEntry): ComponentType<ScreenProps> {
  // A locked diagnostics visit is not a sign-in matter: its screen sends it to
  // About with the unlock notice itself.
  if (entry.guard === 'none' || entry.guard === 'unlocked') return SCREENS[entry.screen];
  return (props: ScreenProps) => <Guarded {...props} entry={entry} />;
}

const ROUTED = ROUTES.map((entry) => ({ entry, component: screenOf(entry) }));

function Routes() {
  const Home = SCREENS.home;
  // Called once the new screen is loaded and drawn, before its own effects
  // run (Settings opened from program routing then scrolls to its section).
  return (
    <Router onRouteChange={showContentFromTop}>
      {ROUTED.map(({ entry, component }) => (
        <Route key={entry.path} path={entry.path} component={component} titleKey={entry.titleKey} />
      ))}
      <Route default component={Home} titleKey="route.home" />
    </Router>
  );
}

/** The routes inside the layout, but for the one route shown without it. */
function Framed() {
  const { path } = useLocation();
  if (routeFor(path)?.layout === false) return <Routes />;
  return (
    <Layout>
      <Routes />
    </Layout>
  );
}

/** The routes of the main window; an unknown path shows Home. */
export function AppRouter() {
  return (
    <LocationProvider>
      <Framed />
    </LocationProvider>
  );
}
