// Stand-ins for the two transports' outside world: WebKit's message handler and
// the dev host's HTTP endpoints and event stream.
import { vi } from 'vitest';
import type { EventStream } from '../../src/platform/http';

export class FakeEventStream implements EventStream {
  readonly listeners = new Map<string, Set<(event: MessageEvent<string>) => void>>();

  constructor(readonly url: string) {}

  addEventListener(type: string, listener: (event: MessageEvent<string>) => void): void {
    const set = this.listeners.get(type) ?? new Set();
    set.add(listener);
    this.listeners.set(type, set);
  }

  removeEventListener(type: string, listener: (event: MessageEvent<string>) => void): void {
    this.listeners.get(type)?.delete(listener);
  }

  /** Delivers one `event: <type>` / `data: <data>` message as EventSource would. */
  fire(type: string, data: string): void {
    for (const listener of [...(this.listeners.get(type) ?? [])]) {
      listener(new MessageEvent(type, { data }));
    }
  }
}

export function fakeFetch(respond: () => Response | Promise<Response>) {
  return vi.fn<typeof fetch>(() => Promise.resolve(respond()));
}

export const jsonResponse = (body: unknown, status = 200) =>
  new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });

/** How the window's shell dispatches a native event into the page. */
export function fireWindowEvent(target: EventTarget, detail: unknown): void {
  target.dispatchEvent(new CustomEvent('veltora:event', { detail }));
}
