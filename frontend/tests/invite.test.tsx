import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildInvite, buildInvitedUsers, copyPng, pngOfDataUrl } from '../src/flows/invite';
import { ENGLISH_PACK } from '../src/i18n';
import InviteHistoryPage from '../src/screens/InviteHistoryPage';
import InvitePage from '../src/screens/InvitePage';
import { appStore } from '../src/store/appState';
import { installDesktop } from './support/desktop';
import type { MockIpc } from './support/mockIpc';
import { resetPage } from './support/reset';
import { screenRoot } from './support/screen';

const screen = screenRoot();
const { settle } = screen;
const show = (element: preact.JSX.Element) => screen.show(element);

const qr = vi.hoisted(() => ({ calls: [] as unknown[][] }));
vi.mock('qrcode', () => ({
  default: {
    toDataURL: (...args: unknown[]) => {
      qr.calls.push(args);
      return Promise.resolve('data:image/png;base64,iVBORw0KGgo=');
    },
  },
}));

const EN = ENGLISH_PACK as Record<string, string>;
let ipc: MockIpc | null = null;
beforeEach(() => {
  resetPage();
  qr.calls = [];
});
afterEach(() => {
  ipc?.uninstall();
  ipc = null;
});
const field = (name: string) => screen.root.querySelector(`[data-field="${name}"]`);

const service = (paths: Record<string, unknown>): MockIpc => installDesktop({ service: paths });

const INVITE = { codes: [{ code: 'AB12', url: 'https://pyrrox.example/r/AB12' }, { code: 'ZZ', url: 'x' }], invite_user: 3, grant_reward: 24 };
const USERS = [{ id: 5, created_at: new Date(2026, 0, 2, 3, 4, 5).getTime() / 1000 }, { email: 'b@x.example', created_at: 0 }];

describe('invitations', () => {
  it('reads the first code, the count and the reward; the users from a list or a paged answer', () => {
    expect(buildInvite(INVITE)).toEqual({ code: 'AB12', url: 'https://pyrrox.example/r/AB12', invited: 3, rewardHours: 24 });
    expect(buildInvite({ codes: [], invite_user: [{}, {}] })).toEqual({ code: '', url: '', invited: 2, rewardHours: 0 });
    expect(buildInvite('junk')).toEqual({ code: '', url: '', invited: 0, rewardHours: 0 });
    const expected = [
      { id: '5', joinedAt: USERS[0]!.created_at },
      { id: 'b@x.example', joinedAt: null },
    ];
    expect(buildInvitedUsers(USERS)).toEqual(expected);
    expect(buildInvitedUsers({ data: USERS, total: 2 })).toEqual(expected);
    expect(buildInvitedUsers(null)).toEqual([]);
  });

  it('refuses to copy an image where the clipboard takes none', async () => {
    const saved = (globalThis as { ClipboardItem?: unknown }).ClipboardItem;
    delete (globalThis as { ClipboardItem?: unknown }).ClipboardItem;
    await expect(copyPng(pngOfDataUrl('data:image/png;base64,iVBORw0KGgo='))).rejects.toThrow(EN['invite.qrCopyUnsupported']);
    (globalThis as { ClipboardItem?: unknown }).ClipboardItem = saved;
    expect(pngOfDataUrl('data:image/png;base64,iVBORw0KGgo=').size).toBe(8);
  });

  it('shows code, link, reward in hours and the QR code of the link (512 px PNG, level H, margin 1)', async () => {
    ipc = service({
      '/miniapi/user/invite/fetch': { code: 200, msg: '', data: INVITE },
      '/miniapi/user/invite/inviteUser': { code: 200, msg: '', data: USERS },
    });
    show(<InvitePage titleKey="route.invite" />);
    await settle();
    expect(field('code')?.textContent).toBe('AB12');
    expect(field('link')?.textContent).toBe('https://pyrrox.example/r/AB12');
    expect(field('reward')?.textContent).toBe('24 hours');
    expect(field('invited')?.textContent).toBe('3');
    expect(field('qr')?.getAttribute('src')).toBe('data:image/png;base64,iVBORw0KGgo=');
    expect(qr.calls).toEqual([['https://pyrrox.example/r/AB12', { type: 'image/png', width: 512, errorCorrectionLevel: 'H', margin: 1 }]]);
    const pages = ipc.calls.filter((c) => c.command === 'perform_api_request').map((c) => (c.args as { payload: { url: string; params: unknown } }).payload);
    expect(pages.find((p) => p.url === '/miniapi/user/invite/inviteUser')?.params).toEqual({ current: 1, page_size: 20 });

    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    act(() => (Array.from(screen.root.querySelectorAll('button')).find((b) => b.textContent === EN['invite.copyLink']) as HTMLButtonElement).click());
    await settle();
    expect(writeText).toHaveBeenCalledWith('https://pyrrox.example/r/AB12');
    expect(appStore.get().notice?.text).toBe(EN['invite.copied']);
    act(() => (Array.from(screen.root.querySelectorAll('button')).find((b) => b.textContent === EN['invite.copyQr']) as HTMLButtonElement).click());
    await settle();
    expect(appStore.get().notice?.text).toBe(EN['invite.qrCopyUnsupported']);
  });

  it('lists the history with times from seconds', async () => {
    ipc = service({ '/miniapi/user/invite/inviteUser': { code: 200, msg: '', data: USERS } });
    show(<InviteHistoryPage titleKey="route.inviteHistory" />);
    await settle();
    const rows = Array.from(screen.root.querySelectorAll('tbody tr')).map((tr) => Array.from(tr.querySelectorAll('td')).map((td) => td.textContent));
    expect(rows).toEqual([
      ['5', '2026/01/02 03:04:05'],
      ['b@x.example', '--'],
    ]);
  });
});
