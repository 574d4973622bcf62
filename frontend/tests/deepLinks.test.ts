import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deepLinkRoute, openDeepLinks, watchDeepLinks } from '../src/flows/deepLinks';
import { appStore } from '../src/store/appState';
import { installMockIpc, type MockIpc } from './support/mockIpc';
import { resetPage } from './support/reset';

describe('deep links', () => {
  it.each([
    ['', '/'],
    ['  /  ', '/'],
    ['plans', '/plans'],
    ['/invite-history/', '/invite-history'],
    [' about-us ', '/about-us'],
    ['reset-password', '/reset-password'],
    ['user/payment/42', '/orders'],
    ['Order', '/orders'],
    ['shop/PLAN/gold', '/plans'],
    ['friends/invite/code', '/invite'],
    ['pay/plans', '/orders'],
    ['//', '/'],
    ['program-routing', null],
    ['diagnostics', null],
    ['../../etc/passwd', null],
    ['invitation', null],
  ])('the path "%s" opens %s', (path, route) => {
    expect(deepLinkRoute(path)).toBe(route);
  });

  beforeEach(() => resetPage());

  it('routes the first link only and keeps it with its parameters', () => {
    const navigate = vi.fn();
    openDeepLinks(
      [
        { url: 'pyrrox://payment?trade=1', path: 'payment', params: [['trade', '1'], ['bad', 2]] },
        { url: 'pyrrox://invite', path: 'invite', params: [] },
      ],
      navigate,
    );
    expect(navigate.mock.calls).toEqual([['/orders']]);
    expect(appStore.get().deepLink).toEqual({ url: 'pyrrox://payment?trade=1', path: 'payment', params: { trade: '1' } });
    expect(appStore.get().notice).toBeNull();
  });

  it('shows an unmapped link as a notice, as text, and opens nothing', () => {
    const navigate = vi.fn();
    openDeepLinks([{ url: 'pyrrox://program-routing/<b>x</b>', path: '/program-routing/', params: [] }], navigate);
    expect(navigate).not.toHaveBeenCalled();
    expect(appStore.get().notice).toMatchObject({ kind: 'info', text: 'Link received: pyrrox://program-routing/<b>x</b>' });
    openDeepLinks('not a list', navigate);
    openDeepLinks([], navigate);
    expect(navigate).not.toHaveBeenCalled();
  });

  describe('with the shell', () => {
    let ipc: MockIpc;
    afterEach(() => ipc.uninstall());

    it('takes the links received before listening, then each delivered one', async () => {
      ipc = installMockIpc({ answers: { get_current_deep_links: [{ url: 'pyrrox://plans', path: 'plans', params: [] }] } });
      const navigate = vi.fn();
      const stop = watchDeepLinks(navigate);
      await vi.waitFor(() => expect(navigate).toHaveBeenCalledWith('/plans'));
      await vi.waitFor(() => expect(ipc.emit('deep-link-opened', [{ url: 'pyrrox://invite', path: 'invite', params: [] }])).toBe(1));
      expect(navigate.mock.calls).toEqual([['/plans'], ['/invite']]);
      stop();
    });
  });
});
