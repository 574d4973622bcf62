// No test reaches the network: a page that would call `fetch` without a stand-in fails loudly instead.
import { beforeEach, vi } from 'vitest';

const refuse = (input: unknown) => Promise.reject(new Error(`a test tried to reach ${String(input)}; give it a stand-in service`));

beforeEach(() => {
  vi.stubGlobal('fetch', vi.fn(refuse));
});
