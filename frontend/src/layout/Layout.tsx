// The frame around every screen but the document viewer: the header (the
// window's drag region) with brand, title, search, the identity chip and the
// window buttons; the collapsible sidebar; the switching overlay. The
// sign-in screens show neither sidebar, search nor chip.
import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useLocation } from 'preact-iso';
import { invoke, isDesktop } from '../bridge/ipc';
import { useTexts } from '../i18n/useTexts';
import { signOutToHome } from '../flows/signIn';
import { openOutside, openSearchSite } from '../flows/documents';
import { closeMainWindow } from '../flows/guardedExit';
import { showError, showNotice } from '../flows/notices';
import { appStore, isWindowsPlatform, switchingOf } from '../store/appState';
import { isTransitional, phaseKey, shownPhase } from '../flows/phase';
import { isAuthed } from '../store/records';
import { SIGN_IN_PATHS, routeFor, shownPath } from '../router/paths';
import { loginPath } from '../router/guards';
import { useStore } from '../scenes/useStore';
import { createStore } from '../store/observable';
import { useTrappedFocus } from '../screens/focusTrap';
import './layout.css';


const NOT_DRAGGABLE = 'button, a, input, select, textarea, label, [role="button"], [data-no-drag]';

/** A primary press on the header outside its controls asks the shell to drag the window. */
/**
 * The first sentence of a text, which the one-line chip shows whole (an
 * ellipsis in a right-to-left line could cut the product's name).
 */
export function firstSentence(text: string): string {
  const found = /^(.+?(?:[.!?\u061F](?=\s)|[\u3002\uFF01\uFF1F]))/u.exec(text);
  return found ? (found[1] as string) : text;
}

export function onHeaderPointerDown(event: PointerEvent): void {
  if (event.button !== 0 || !isDesktop()) return;
  const target = event.target as Element | null;
  if (target?.closest?.(NOT_DRAGGABLE)) return;
  // The shell's permission table decides; a refusal changes nothing.
  invoke('plugin:window|start_dragging').catch(() => undefined);
}

export function Layout(props: { children: ComponentChildren }) {
  const path = shownPath(useLocation().path);
  const signIn = SIGN_IN_PATHS.includes(path);
  const sidebarOpen = useStore(appStore, (state) => state.sidebarOpen);
  return (
    <div class={`layout${signIn ? ' layout-sign-in' : ''}${sidebarOpen && !signIn ? '' : ' layout-collapsed'}`}>
      <Header path={path} signIn={signIn} />
      <div class="layout-body">
        {!signIn && <Sidebar path={path} />}
        <div class="layout-content">{props.children}</div>
      </div>
      <SwitchingOverlay />
    </div>
  );
}

/** On a sign-in screen, Escape leads Home, as the header's back control does. */
function useEscapeHome(active: boolean, home: () => void): void {
  useEffect(() => {
    if (!active) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !event.defaultPrevented) home();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [active]);
}

function Header(props: { path: string; signIn: boolean }) {
  const t = useTexts();
  const { route } = useLocation();
  const entry = routeFor(props.path);
  const secondary = props.path !== '/' && !props.signIn && entry !== undefined;
  const home = () => route('/');
  useEscapeHome(props.signIn, home);
  return (
    <header class="layout-header" onPointerDown={onHeaderPointerDown} data-drag-region>
      {props.signIn && (
        <button type="button" class="header-back" data-action="back" onClick={home}>
          <span aria-hidden="true">‹</span> {t('common.back')}
        </button>
      )}
      {!props.signIn && (
        <button
          type="button"
          class="icon-button"
          aria-label={t('common.toggleSidebar')}
          onClick={() => appStore.set((state) => ({ sidebarOpen: !state.sidebarOpen }))}
        >
          ☰
        </button>
      )}
      <a
        class="brand"
        href="/"
        onClick={(event) => {
          event.preventDefault();
          home();
        }}
      >
        {t('brand.name')}
      </a>
      {secondary && <span class="header-title">{t(entry.titleKey)}</span>}
      <span class="header-space" />
      {!props.signIn && (
        <button type="button" class="icon-button" aria-label={t('common.search')} onClick={() => openSearchSite()}>
          <SearchIcon />
        </button>
      )}
      {!props.signIn && <IdentityChip path={props.path} />}
      {isDesktop() && (
        <>
          <button type="button" class="icon-button" aria-label={t('common.minimizeWindow')} onClick={() => windowCommand('minimize_window')}>
            –
          </button>
          <button type="button" class="icon-button" aria-label={t('common.closeWindow')} onClick={() => void closeMainWindow().catch((error: unknown) => showError(error))}>
            ×
          </button>
        </>
      )}
    </header>
  );
}

/** A magnifier drawn as lines: no font on the machine has to hold a glyph for it. */
function SearchIcon() {
  return (
    <svg class="icon" viewBox="0 0 16 16" width="16" height="16" aria-hidden="true" focusable="false">
      <circle cx="6.5" cy="6.5" r="4.5" fill="none" stroke="currentColor" stroke-width="1.6" />
      <line x1="10" y1="10" x2="14" y2="14" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" />
    </svg>
  );
}

function windowCommand(command: 'minimize_window'): void {
  invoke(command).catch((error: unknown) => showError(error));
}

/** A plan other than the visitor's and the free one (the service writes either case). */
export function isPaidPlan(userType: string): boolean {
  const type = userType.trim().toLowerCase();
  return type !== '' && type !== 'visitor' && type !== 'free';
}

/** The plan's label: visitor, free, or the plan's own name. */
export function planLabel(userType: string, t: (key: string) => string): string {
  if (userType.trim().toLowerCase() === 'visitor') return t('menu.visitor');
  if (!isPaidPlan(userType)) return t('home.membership.sub');
  return userType;
}

/**
 * The identity menu is a popover: Escape (the focus then back on the chip), a
 * press outside it and a change of screen close it.
 */
function usePopover(open: boolean, close: () => void, path: string) {
  const root = useRef<HTMLDivElement>(null);
  const chip = useRef<HTMLButtonElement>(null);
  const shut = useRef(close);
  shut.current = close;
  // At commit, so that a key or a press right after the menu showed is heard.
  useLayoutEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      event.preventDefault();
      const inside = root.current?.contains(document.activeElement) ?? false;
      shut.current();
      if (inside) chip.current?.focus();
    };
    const onPress = (event: PointerEvent) => {
      if (event.target instanceof Node && !root.current?.contains(event.target)) shut.current();
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('pointerdown', onPress, true);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('pointerdown', onPress, true);
    };
  }, [open]);
  useEffect(() => {
    shut.current();
  }, [path]);
  return { root, chip };
}

function IdentityChip(props: { path: string }) {
  const t = useTexts();
  const { route } = useLocation();
  const auth = useStore(appStore, (state) => state.auth);
  const user = useStore(appStore, (state) => state.user);
  const [open, setOpen] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const popover = usePopover(open, () => setOpen(false), props.path);
  const question = useTrappedFocus<HTMLDivElement>(confirming, () => setConfirming(false));
  const failure = useStore(appStore, (state) => state.serviceFailure);
  const failureDetail = useStore(appStore, (state) => state.serviceFailureDetail);
  const account = isAuthed(auth) && auth.authFrom === 'account';
  // The session's key is the device's id, never a name to show; until the
  // service answered with the user, an account is just a registered user. A
  // visitor's record (the device session's, still there right after a sign-in)
  // names nobody of the account.
  const ownRecord = !account || user.userType !== 'visitor';
  const known = ownRecord && (user.userId !== null || user.username !== null || user.email !== null);
  const name = account ? (ownRecord ? user.username ?? user.email : null) ?? t('header.registeredUser') : t('menu.visitor');
  const paid = isPaidPlan(user.userType);
  const expiry = user.expiredAt ? new Date(user.expiredAt).toLocaleDateString() : null;
  const go = (to: string) => {
    setOpen(false);
    route(to);
  };
  const confirmSignOut = async () => {
    setConfirming(false);
    setOpen(false);
    await signOutToHome(route);
  };
  return (
    <div class="identity" data-no-drag ref={popover.root}>
      <button type="button" class="identity-chip" aria-expanded={open} ref={popover.chip} onClick={() => setOpen(!open)}>
        <span class="identity-name">{name}</span>
        {account && known && <span class="identity-plan">{planLabel(user.userType, t)}</span>}
        {failure && !known && (
          <span class="identity-problem" title={failure}>
            {firstSentence(failure)}
          </span>
        )}
      </button>
      {open && (
        <div class="identity-menu" role="menu">
          <h3>{t('header.userDetails')}</h3>
          {account && (
            <dl>
              <dt>{t('header.id')}</dt>
              <dd>{user.userId ?? '-'}</dd>
              <dt>{t('header.username')}</dt>
              <dd>{user.username ?? '-'}</dd>
              <dt>{t('header.email')}</dt>
              <dd>{user.email ?? '-'}</dd>
            </dl>
          )}
          {failure && !known && (
            <p class="identity-problem" role="status">
              {failure}
            </p>
          )}
          {failure && !known && failureDetail && (
            <details class="identity-problem-details">
              <summary>{t('startup.recoveryDetails')}</summary>
              <p data-field="service-failure-detail">{failureDetail}</p>
            </details>
          )}
          <dl>
            <dt>{t('header.package')}</dt>
            <dd>{account && !known ? '-' : planLabel(user.userType, t)}</dd>
            {expiry && (
              <>
                <dt>{t('header.expiredAt')}</dt>
                <dd>{expiry}</dd>
              </>
            )}
          </dl>
          <div class="identity-actions">
            {!account && (
              <button type="button" onClick={() => go(loginPath(null))}>
                {t('login.submit')}
              </button>
            )}
            {account && paid && (
              <button type="button" onClick={() => go('/plans')}>
                {t('header.renew')}
              </button>
            )}
            {account && (
              <button type="button" onClick={() => setConfirming(true)}>
                {t('setting.logout')}
              </button>
            )}
          </div>
        </div>
      )}
      {confirming && (
        <div class="dialog-backdrop">
          <div class="dialog" role="alertdialog" aria-modal="true" aria-labelledby="logout-title" aria-describedby="logout-text" ref={question}>
            <h2 id="logout-title">{t('header.logoutConfirmTitle')}</h2>
            <p id="logout-text">{t('header.logoutConfirmDescription')}</p>
            <div class="dialog-actions">
              <button type="button" onClick={() => setConfirming(false)}>
                {t('common.cancel')}
              </button>
              <button type="button" class="primary" onClick={() => void confirmSignOut()}>
                {t('header.logoutConfirmAction')}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}

interface SideLink {
  path: string;
  key: string;
}

function Sidebar(props: { path: string }) {
  const t = useTexts();
  const { route } = useLocation();
  const platform = useStore(appStore, (state) => state.deviceInfo.platform);
  const unlocked = useStore(appStore, (state) => state.diagnosticsUnlocked);
  const liveChat = useStore(appStore, (state) => state.deviceInfo.liveChatUrl);
  const telegram = useStore(appStore, (state) => state.policy.tg);
  const links: SideLink[] = [
    { path: '/', key: 'route.home' },
    { path: '/nodes', key: 'route.nodes' },
    ...(isWindowsPlatform(platform) ? [{ path: '/program-routing', key: 'route.program' }] : []),
    { path: '/plans', key: 'menu.recharge' },
    { path: '/invite', key: 'menu.invite' },
    ...(unlocked ? [{ path: '/diagnostics', key: 'menu.diagnostics' }] : []),
    { path: '/setting', key: 'route.setting' },
  ];
  const link = (entry: SideLink) => (
    <a
      key={entry.path}
      href={entry.path}
      class={props.path === entry.path ? 'active' : undefined}
      aria-current={props.path === entry.path ? 'page' : undefined}
      onClick={(event) => {
        event.preventDefault();
        route(entry.path);
      }}
    >
      {t(entry.key)}
    </a>
  );
  return (
    <nav class="sidebar" aria-label={t('menu.title')}>
      <div class="sidebar-main">{links.map(link)}</div>
      <div class="sidebar-bottom">
        <button type="button" disabled={liveChat.trim() === ''} onClick={() => openOutside(liveChat)}>
          {t('menu.onlineService')}
        </button>
        <button type="button" disabled={telegram.trim() === ''} onClick={() => openOutside(telegram)}>
          {t('menu.telegram')}
        </button>
        {link({ path: '/about', key: 'menu.about' })}
      </div>
    </nav>
  );
}

/** A click the overlay did not take, until the change ends: drawn by the overlay, or on Home below the circle. */
export const switchingRefusedStore = createStore<{ refused: boolean }>({ refused: false });

function useSwitchingState() {
  return useStore(appStore, (s) => ({
    switchState: s.switchState,
    runtimeUiPhase: s.runtimeUiPhase,
    connectionIntent: s.connectionIntent,
    diagnosticRunActive: s.diagnosticRunActive,
  }));
}

/**
 * What a change under way says beyond its phase: the step a node switch
 * names when it is not the phase's own text, the attempts when a switch
 * counts them, and after a click it did not take, that it must end first.
 * `fields` marks the lines for readers of the page (once per page).
 */
function SwitchingLines(props: { fields: boolean; withPhase: boolean }) {
  const t = useTexts();
  const state = useSwitchingState();
  const refused = useStore(switchingRefusedStore, (s) => s.refused);
  const phase = shownPhase(state);
  const { isSwitchingNode, switchingText } = switchingOf(state);
  // A node switch may name its own step ("switching.node", "switching.verify").
  const text = t(phase === 'switching' && switchingText?.startsWith('switching.') ? switchingText : phaseKey(phase));
  const { attempts, maxAttempts } = state.switchState;
  return (
    <>
      {(props.withPhase || text !== t(phaseKey(phase))) && <p>{text}</p>}
      {refused && <p data-field={props.fields ? 'overlay-refused' : undefined}>{t('switching.wait')}</p>}
      {isSwitchingNode && maxAttempts > 0 && (
        <p class="switching-attempts">
          {attempts}/{maxAttempts}
        </p>
      )}
    </>
  );
}

/**
 * Home's circle while a change is under way: it says the phase itself, so
 * below it only what the overlay would add (drawn above the overlay's dim,
 * where no card is; the overlay still takes the clicks).
 */
export function HomeSwitchingLines() {
  return (
    <div class="home-switching" aria-hidden="true">
      <SwitchingLines fields={false} withPhase={false} />
    </div>
  );
}

/**
 * While a switch (or a connect) is under way: its phase text, and the attempts
 * when a switch counts them. A diagnostics run's own connection shows in the
 * run's step list, which the overlay would cover: not on that screen. On
 * Home the circle and the lines below it say it (`HomeSwitchingLines`), so
 * the overlay draws no spinner or text over the cards; its words stay for
 * assistive technology.
 */
export function SwitchingOverlay() {
  const path = shownPath(useLocation().path);
  const state = useSwitchingState();
  const phase = shownPhase(state);
  const transitional = isTransitional(phase);
  // A click on the overlay is not taken: it says so until the switch ends.
  useEffect(() => {
    if (!transitional) switchingRefusedStore.set({ refused: false });
  }, [transitional]);
  if (!transitional) return null;
  if (state.diagnosticRunActive && path === '/diagnostics') return null;
  const home = path === '/';
  return (
    <div
      class={`switching-overlay${home ? ' switching-overlay-home' : ''}`}
      role="status"
      data-scene="switching"
      onPointerDown={() => switchingRefusedStore.set({ refused: true })}
    >
      {!home && <div class="spinner" aria-hidden="true" />}
      <div class={home ? 'visually-hidden' : 'switching-lines'}>
        <SwitchingLines fields withPhase />
      </div>
    </div>
  );
}
