import { LocationProvider, Route, Router } from 'preact-iso';
import { ROUTES, SCREENS } from './routes';

/** The routes of the main window; an unknown path shows Home. */
export function AppRouter() {
  const Home = SCREENS.home;
  return (
    <LocationProvider>
      <Router>
        {ROUTES.map((entry) => (
          <Route key={entry.path} path={entry.path} component={SCREENS[entry.screen]} titleKey={entry.titleKey} />
        ))}
        <Route default component={Home} titleKey="route.home" />
      </Router>
    </LocationProvider>
  );
}
