// Picks the transport once at start: the window's message handler when the page
// runs inside the desktop window, else the dev host over HTTP.
import { bridgeFailure } from './envelope';
import { createHttpTransport } from './http';
import { takeDevhostToken } from './token';
import type { Transport } from './transport';
import { createWebkitTransport, findWebkitHandler } from './webkit';

export const NO_BRIDGE_ERROR =
  'No native bridge: open the page from the address that veltora-devhost serve prints.';

export type BridgeWindow = Pick<
  Window,
  'location' | 'history' | 'fetch' | 'addEventListener' | 'removeEventListener' | 'dispatchEvent'
> & { sessionStorage?: Storage; EventSource?: typeof EventSource };

function sessionStorageOf(win: BridgeWindow): Storage | undefined {
  try {
    return win.sessionStorage;
  } catch {
    return undefined;
  }
}

const unavailable: Transport = {
  invoke: () => Promise.resolve().then(() => bridgeFailure(NO_BRIDGE_ERROR)),
  listen: () => () => undefined,
};

export function selectTransport(win: BridgeWindow): Transport {
  const handler = findWebkitHandler(win);
  if (handler) return createWebkitTransport(handler, win);

  const token = takeDevhostToken({ location: win.location, history: win.history, storage: sessionStorageOf(win) });
  const EventSourceImpl = win.EventSource;
  if (!token || !EventSourceImpl) return unavailable;
  return createHttpTransport({
    token,
    fetch: win.fetch.bind(win),
    openEventStream: (url) => new EventSourceImpl(url),
  });
}
