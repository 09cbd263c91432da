import { describe, expect, it, vi } from 'vitest';
import { NO_BRIDGE_ERROR, selectTransport, type BridgeWindow } from '../../src/platform/select';
import { TOKEN_STORAGE_KEY } from '../../src/platform/token';
import { FakeEventStream, fakeFetch, jsonResponse } from './fakes';

function memoryStorage(initial: Record<string, string> = {}): Storage {
  const items = new Map(Object.entries(initial));
  return {
    get length() {
      return items.size;
    },
    clear: () => { items.clear(); },
    getItem: (key) => items.get(key) ?? null,
    key: (index) => [...items.keys()][index] ?? null,
    removeItem: (key) => { items.delete(key); },
    setItem: (key, value) => { items.set(key, value); },
  };
}

/** A browser window at the given address, with fakes for what the bridge touches. */
function fakeWindow(address: string, storage: Storage | 'denied' = memoryStorage()) {
  const url = new URL(address);
  const location = { hash: url.hash, pathname: url.pathname, search: url.search };
  const history = { state: null, replaceState: vi.fn() };
  const fetch = fakeFetch(() => jsonResponse({ ok: true, value: '0.1.62' }));
  const streams: FakeEventStream[] = [];
  const target = new EventTarget();
  const win = {
    location,
    history,
    fetch,
    EventSource: function (this: unknown, source: string) {
      const stream = new FakeEventStream(source);
      streams.push(stream);
      return stream;
    },
    addEventListener: target.addEventListener.bind(target),
    removeEventListener: target.removeEventListener.bind(target),
    dispatchEvent: target.dispatchEvent.bind(target),
  } as unknown as BridgeWindow & { webkit?: unknown };
  Object.defineProperty(win, 'sessionStorage', {
    get: () => {
      if (storage === 'denied') throw new DOMException('denied', 'SecurityError');
      return storage;
    },
  });
  return { win, history, fetch, streams };
}

const tokenHeader = (fetch: ReturnType<typeof fakeFetch>) =>
  new Headers(fetch.mock.calls[0]?.[1]?.headers).get('X-Veltora-Token');

describe('transport selection', () => {
  it('uses the window message handler when the page runs in the desktop window', async () => {
    const { win, fetch, history } = fakeWindow('app://localhost/index.html#token=ignored');
    const postMessage = vi.fn(() => Promise.resolve({ ok: true, value: '0.1.62' }));
    win.webkit = { messageHandlers: { veltora: { postMessage } } };

    await expect(selectTransport(win).invoke('plugin:app|version', {})).resolves.toBe('0.1.62');
    expect(postMessage).toHaveBeenCalledOnce();
    expect(fetch).not.toHaveBeenCalled();
    expect(history.replaceState).not.toHaveBeenCalled();
  });

  it('takes the token from the fragment, keeps it for the tab and clears it from the address', async () => {
    const storage = memoryStorage();
    const { win, fetch, history, streams } = fakeWindow('http://127.0.0.1:4545/index.html?x=1#token=abc%2B1&tab=2', storage);

    await selectTransport(win).invoke('plugin:app|version', {});

    expect(tokenHeader(fetch)).toBe('abc+1');
    expect(streams[0]?.url).toBe('/events?token=abc%2B1');
    expect(storage.getItem(TOKEN_STORAGE_KEY)).toBe('abc+1');
    expect(history.replaceState).toHaveBeenCalledWith(null, '', '/index.html?x=1#tab=2');
  });

  it('reuses the kept token after a reload without a fragment', async () => {
    const { win, fetch, history } = fakeWindow('http://127.0.0.1:4545/', memoryStorage({ [TOKEN_STORAGE_KEY]: 'kept' }));

    await selectTransport(win).invoke('plugin:app|version', {});

    expect(tokenHeader(fetch)).toBe('kept');
    expect(history.replaceState).not.toHaveBeenCalled();
  });

  it('still uses a fragment token when tab storage is denied', async () => {
    const { win, fetch } = fakeWindow('http://127.0.0.1:4545/#token=abc', 'denied');
    await selectTransport(win).invoke('plugin:app|version', {});
    expect(tokenHeader(fetch)).toBe('abc');
  });

  it.each([
    ['no fragment and nothing kept', 'http://127.0.0.1:4545/'],
    ['an empty token', 'http://127.0.0.1:4545/#token='],
  ])('rejects every call without contacting the host given %s', async (_case, address) => {
    const { win, fetch, streams } = fakeWindow(address);
    const transport = selectTransport(win);

    await expect(transport.invoke('plugin:app|version', {})).rejects.toBe(NO_BRIDGE_ERROR);
    expect(fetch).not.toHaveBeenCalled();
    expect(streams).toHaveLength(0);
  });
});
