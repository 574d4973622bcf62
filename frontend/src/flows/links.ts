// Addresses the page hands to the shell: only an https address with a host and
// without credentials is opened in a window of its own or the outside browser.
import { invoke, isDesktop } from '../bridge/ipc';

/** An https address with a host and no user name or password. */
export function isSafeHttpsUrl(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  return url.protocol === 'https:' && url.hostname !== '' && url.username === '' && url.password === '';
}

/** Opens an address in the outside browser (the shell opens https and mailto only). */
export async function openExternal(url: string): Promise<void> {
  if (isDesktop()) {
    await invoke('open_external_url', { url });
    return;
  }
  window.open(url, '_blank', 'noopener');
}
