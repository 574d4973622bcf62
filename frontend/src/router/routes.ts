// The main window's routes: path, the screen module loaded on first use, the
// guard that later applies, and the title's text key.
import { lazy } from 'preact-iso';
import type { ComponentType } from 'preact';

/** none; session: any authed session; account: an account session; unlocked: diagnostics unlocked. */
export type RouteGuard = 'none' | 'session' | 'account' | 'unlocked';

export interface ScreenProps {
  titleKey: string;
}

type ScreenLoader = () => Promise<{ default: ComponentType<ScreenProps> }>;

/** One module per screen, each its own chunk. */
export const SCREEN_LOADERS = {
  home: () => import('../screens/HomePage'),
  login: () => import('../screens/LoginPage'),
  signup: () => import('../screens/SignupPage'),
  forgetPassword: () => import('../screens/ForgetPasswordPage'),
  nodes: () => import('../screens/NodesPage'),
  programRouting: () => import('../screens/ProgramRoutingPage'),
  plans: () => import('../screens/PlansPage'),
  orders: () => import('../screens/OrdersPage'),
  invite: () => import('../screens/InvitePage'),
  inviteHistory: () => import('../screens/InviteHistoryPage'),
  generalSettings: () => import('../screens/GeneralSettingsPage'),
  language: () => import('../screens/LanguagePage'),
  setting: () => import('../screens/SettingPage'),
  resetPassword: () => import('../screens/ResetPasswordPage'),
  about: () => import('../screens/AboutPage'),
  diagnostics: () => import('../screens/DiagnosticsPage'),
  documentViewer: () => import('../screens/DocumentViewerPage'),
} satisfies Record<string, ScreenLoader>;

export type ScreenName = keyof typeof SCREEN_LOADERS;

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

export function routeFor(path: string): RouteEntry | undefined {
  return ROUTES.find((entry) => entry.path === path);
}

/** The lazily loaded component of each screen. */
export const SCREENS = Object.fromEntries(
  Object.entries(SCREEN_LOADERS).map(([name, load]) => [name, lazy(load as ScreenLoader)]),
) as unknown as Record<ScreenName, ComponentType<ScreenProps>>;
