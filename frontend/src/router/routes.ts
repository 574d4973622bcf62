// The screen module behind each route of paths.ts, loaded on first use. Only
// the router imports this module: a screen that did would depend on them all.
import { lazy } from 'preact-iso';
import type { ComponentType } from 'preact';
import type { ScreenName, ScreenProps } from './paths';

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
} satisfies Record<ScreenName, ScreenLoader>;

/** The lazily loaded component of each screen. */
export const SCREENS = Object.fromEntries(
  Object.entries(SCREEN_LOADERS).map(([name, load]) => [name, lazy(load as ScreenLoader)]),
) as unknown as Record<ScreenName, ComponentType<ScreenProps>>;
