// A scripted stand-in for fetch: each call takes the next reply (or asks a router), honours the
// abort signal, and is remembered with the fake-clock time at which it was made.
import { vi } from 'vitest';

/** A reply: a response, a thrown network failure, or a request that never answers until aborted. */
export type Reply = Response | { fail: string } | 'hang';

export interface FetchCall {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
  keepalive: boolean;
  at: number;
}

export const json = (body: unknown, status = 200) =>
  new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });

export const networkFailure = (message = 'Failed to fetch'): Reply => ({ fail: message });

function parseBody(body: unknown): unknown {
  if (typeof body !== 'string') return body;
  try {
    return JSON.parse(body);
  } catch {
    return body;
  }
}

export function fakeFetch(route: Reply[] | ((call: FetchCall) => Reply)) {
  const calls: FetchCall[] = [];
  const queue = Array.isArray(route) ? [...route] : undefined;
  const fetch = vi.fn<typeof globalThis.fetch>((input, init) => {
    const call: FetchCall = {
      url: typeof input === 'string' ? input : input instanceof URL ? input.href : input.url,
      method: init?.method ?? 'GET',
      headers: Object.fromEntries(new Headers(init?.headers).entries()),
      body: parseBody(init?.body),
      keepalive: init?.keepalive ?? false,
      at: Date.now(),
    };
    calls.push(call);
    const reply = queue ? queue.shift() : (route as (c: FetchCall) => Reply)(call);
    if (reply === undefined) return Promise.reject(new TypeError(`unexpected request ${call.method} ${call.url}`));
    if (reply === 'hang') {
      return new Promise<Response>((_resolve, reject) => {
        const abort = () => {
          reject(new DOMException('This operation was aborted', 'AbortError'));
        };
        if (init?.signal?.aborted) abort();
        init?.signal?.addEventListener('abort', abort);
      });
    }
    if ('fail' in reply) return Promise.reject(new TypeError(reply.fail));
    return Promise.resolve(reply);
  });
  return { fetch, calls };
}
