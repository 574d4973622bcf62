// The main window's routes without their screen modules: path, screen name,
// the guard that later applies and the title's text key. Screens, the layout
// and the guards read routes from here; routes.ts adds each screen's loader.

/** none; session: any authed session; account: an account session; unlocked: diagnostics unlocked. */
export type RouteGuard = 'none' | 'session' | 'account' | 'unlocked';

export interface ScreenProps {
  titleKey: string;
}

export type ScreenName =
  | 'home'
  | 'login'
  | 'signup'
  | 'forgetPassword'
  | 'nodes'
  | 'programRouting'
  | 'plans'
  | 'orders'
  | 'invite'
  | 'inviteHistory'
  | 'generalSettings'
  | 'language'
  | 'setting'
  | 'resetPassword'
  | 'about'
  | 'diagnostics'
  | 'documentViewer';

export interface RouteEntry {
  path: string;
  screen: ScreenName;
  guard: RouteGuard;
  titleKey: string;
  /** False for the one route shown outside the main layout. */
  layout: boolean;
}

const route = (path: string, screen: ScreenName, guard: RouteGuard, titleKey: string, layout = true): RouteEntry => ({
  path,
  screen,
  guard,
  titleKey,
  layout,
});

export const ROUTES: readonly RouteEntry[] = [
  route('/', 'home', 'none', 'route.home'),
  route('/login', 'login', 'none', 'route.login'),
  route('/signup', 'signup', 'none', 'route.signup'),
  route('/forget-password', 'forgetPassword', 'none', 'route.forgetPassword'),
  route('/nodes', 'nodes', 'session', 'route.nodes'),
  route('/program-routing', 'programRouting', 'none', 'route.program'),
  route('/plans', 'plans', 'account', 'route.plans'),
  route('/orders', 'orders', 'account', 'route.orders'),
  route('/invite', 'invite', 'account', 'route.invite'),
  route('/invite-history', 'inviteHistory', 'account', 'route.inviteHistory'),
  route('/general-settings', 'generalSettings', 'none', 'route.general'),
  route('/mode', 'generalSettings', 'none', 'route.mode'),
  route('/mode_switching', 'generalSettings', 'none', 'route.mode'),
  route('/type', 'generalSettings', 'none', 'route.type'),
  route('/type_switching', 'generalSettings', 'none', 'route.type'),
  route('/language', 'language', 'none', 'route.language'),
  route('/language_switching', 'language', 'none', 'route.language'),
  route('/setting', 'setting', 'none', 'route.setting'),
  route('/reset-password', 'resetPassword', 'account', 'route.resetPassword'),
  route('/about', 'about', 'none', 'route.about'),
  route('/about-us', 'about', 'none', 'route.about'),
  route('/diagnostics', 'diagnostics', 'unlocked', 'route.diagnostics'),
  route('/document-viewer', 'documentViewer', 'none', 'document.defaultTitle', false),
];

/** The sign-in screens, never a return target. */
export const SIGN_IN_PATHS: readonly string[] = ['/login', '/signup', '/forget-password'];

/** The address the window opens the page on: the entry file, which is Home's. */
export const ENTRY_PATH = '/index.html';

/** The route an address shows: the entry file's is Home's ("/"), any other its own. */
export function shownPath(path: string): string {
  return path === ENTRY_PATH ? '/' : path;
}

export function routeFor(path: string): RouteEntry | undefined {
  return ROUTES.find((entry) => entry.path === path);
}
