import { describe, expect, it, vi } from 'vitest';
import { createHttpTransport } from '../../src/platform/http';
import type { Transport } from '../../src/platform/transport';
import { createWebkitTransport } from '../../src/platform/webkit';
import { FakeEventStream, fakeFetch, fireWindowEvent, jsonResponse } from './fakes';

/** Settles a promise into a comparable record, keeping the rejection reason as is. */
async function settle(promise: Promise<unknown>) {
  try {
    return { value: await promise };
  } catch (reason) {
    return { reason };
  }
}

const MALFORMED = 'Bridge returned a malformed reply for launcher_get_windows_boot_id.';

// Envelope handling must not depend on the transport.
const replies: [string, unknown, object][] = [
  ['value', { ok: true, value: { boot_id: 'a' } }, { value: { boot_id: 'a' } }],
  ['null value', { ok: true, value: null }, { value: null }],
  ['missing value as null', { ok: true }, { value: null }],
  ['error string verbatim', { ok: false, error: 'Invalid script id.' }, { reason: 'Invalid script id.' }],
  ['non-string error', { ok: false, error: 42 }, { reason: MALFORMED }],
  ['no ok flag', { value: 1 }, { reason: MALFORMED }],
  ['not an object', [1, 2], { reason: MALFORMED }],
];

const transports: [string, (reply: unknown) => Transport][] = [
  ['window handler', (reply) => createWebkitTransport({ postMessage: () => Promise.resolve(reply) }, new EventTarget())],
  [
    'dev host',
    (reply) =>
      createHttpTransport({
        token: 't',
        fetch: fakeFetch(() => jsonResponse(reply)),
        openEventStream: (url) => new FakeEventStream(url),
      }),
  ],
];

describe.each(transports)('envelope over the %s', (_name, make) => {
  it.each(replies)('answers %s', async (_case, reply, expected) => {
    expect(await settle(make(reply).invoke('launcher_get_windows_boot_id', {}))).toEqual(expected);
  });
});

describe('window handler transport', () => {
  it('posts the command and its arguments and accepts the envelope as JSON text', async () => {
    const postMessage = vi.fn(() => Promise.resolve('{"ok":true,"value":"0.1.62"}'));
    const transport = createWebkitTransport({ postMessage }, new EventTarget());

    await expect(transport.invoke('plugin:app|version', { a: 1 })).resolves.toBe('0.1.62');
    expect(postMessage).toHaveBeenCalledWith({ cmd: 'plugin:app|version', args: { a: 1 } });
  });

  it.each([
    ['a rejected post', () => Promise.reject(new Error('view is gone')), 'Bridge call x failed: view is gone'],
    ['a throwing post', () => { throw new TypeError('cannot clone'); }, 'Bridge call x failed: cannot clone'],
    ['unparsable text', () => Promise.resolve('not json'), 'Bridge returned a malformed reply for x.'],
  ])('turns %s into an error string', async (_case, postMessage, message) => {
    const transport = createWebkitTransport({ postMessage }, new EventTarget());
    expect(await settle(transport.invoke('x', {}))).toEqual({ reason: message });
  });
});

describe('dev host transport', () => {
  const make = (respond: () => Response | Promise<Response>) => {
    const fetch = fakeFetch(respond);
    let stream: FakeEventStream | undefined;
    const transport = createHttpTransport({
      token: 'to/ken+1',
      fetch,
      openEventStream: (url) => (stream = new FakeEventStream(url)),
    });
    const opened = () => {
      if (!stream) throw new Error('event stream was not opened');
      return stream;
    };
    return { transport, fetch, stream: opened };
  };

  it('posts JSON arguments to /ipc/<encoded command> with the token header', async () => {
    const { transport, fetch } = make(() => jsonResponse({ ok: true, value: null }));
    await transport.invoke('plugin:opener|open_url', { url: 'https://example.com/?a=1' });

    const [url, init] = fetch.mock.calls[0] ?? [];
    expect(url).toBe('/ipc/plugin%3Aopener%7Copen_url');
    expect(init?.method).toBe('POST');
    expect(new Headers(init?.headers).get('X-Veltora-Token')).toBe('to/ken+1');
    expect(JSON.parse(init?.body as string)).toEqual({ url: 'https://example.com/?a=1' });
  });

  it.each([403, 404, 500])('turns HTTP status %i into an error string', async (status) => {
    const { transport } = make(() => jsonResponse({ ok: true, value: 1 }, status));
    expect(await settle(transport.invoke('x', {}))).toEqual({
      reason: `Bridge call x failed with HTTP status ${status}.`,
    });
  });

  it.each([
    ['a network failure', () => Promise.reject(new TypeError('Failed to fetch')), 'Bridge call x failed: Failed to fetch'],
    ['a body that is not JSON', () => jsonResponse('<html>'), 'Bridge returned a malformed reply for x.'],
  ])('turns %s into an error string', async (_case, respond, message) => {
    const { transport } = make(respond);
    expect(await settle(transport.invoke('x', {}))).toEqual({ reason: message });
  });

  it('opens the event stream at start with the token in the query', () => {
    const { stream } = make(() => jsonResponse({}));
    expect(stream().url).toBe('/events?token=to%2Fken%2B1');
  });

  it('drops an event whose data is not JSON and keeps delivering the next', () => {
    const { transport, stream } = make(() => jsonResponse({}));
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const handler = vi.fn();
    transport.listen('launcher-script-progress', handler);

    stream().fire('launcher-script-progress', '{broken');
    stream().fire('launcher-script-progress', '{"stage":"preparing"}');

    expect(handler.mock.calls).toEqual([[{ stage: 'preparing' }]]);
    expect(error).toHaveBeenCalledOnce();
  });

  it('stops listening on the stream after the last unlisten', () => {
    const { transport, stream } = make(() => jsonResponse({}));
    const first = transport.listen('e', vi.fn());
    const second = transport.listen('e', vi.fn());
    first();
    expect(stream().listeners.get('e')?.size).toBe(1);
    second();
    expect(stream().listeners.get('e')?.size).toBe(0);
  });
});

// Event fan-out must behave alike whichever way events arrive.
const eventSources: [string, () => { transport: Transport; emit: (event: string, payload: unknown) => void }][] = [
  [
    'window CustomEvent',
    () => {
      const target = new EventTarget();
      const transport = createWebkitTransport({ postMessage: () => Promise.resolve(null) }, target);
      return { transport, emit: (event, payload) => { fireWindowEvent(target, { event, payload }); } };
    },
  ],
  [
    'Server-Sent Events',
    () => {
      let stream: FakeEventStream | undefined;
      const transport = createHttpTransport({
        token: 't',
        fetch: fakeFetch(() => jsonResponse({})),
        openEventStream: (url) => (stream = new FakeEventStream(url)),
      });
      return { transport, emit: (event, payload) => { stream?.fire(event, JSON.stringify(payload)); } };
    },
  ],
];

describe.each(eventSources)('events by %s', (_name, setup) => {
  it('reach the handlers of that event only, until unlistened', () => {
    const { transport, emit } = setup();
    const progress = vi.fn();
    const other = vi.fn();
    const unlisten = transport.listen('launcher-script-progress', progress);
    transport.listen('updater-download-progress', other);

    emit('launcher-script-progress', { stage: 'preparing' });
    unlisten();
    emit('launcher-script-progress', { stage: 'finished' });

    expect(progress.mock.calls).toEqual([[{ stage: 'preparing' }]]);
    expect(other).not.toHaveBeenCalled();
  });

  it('keep each subscription of the same handler separate', () => {
    const { transport, emit } = setup();
    const handler = vi.fn();
    const first = transport.listen('e', handler);
    transport.listen('e', handler);

    first();
    emit('e', 1);

    expect(handler).toHaveBeenCalledOnce();
  });

  it('still reach later handlers when one handler throws', () => {
    const { transport, emit } = setup();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const after = vi.fn();
    transport.listen('e', () => {
      throw new Error('handler bug');
    });
    transport.listen('e', after);

    emit('e', { n: 1 });

    expect(after).toHaveBeenCalledWith({ n: 1 });
  });
});

describe('window CustomEvents', () => {
  it.each([
    ['no detail', undefined],
    ['a detail without an event name', { payload: 1 }],
    ['a text detail', 'launcher-script-progress'],
  ])('are ignored with %s', (_case, detail) => {
    const target = new EventTarget();
    const transport = createWebkitTransport({ postMessage: () => Promise.resolve(null) }, target);
    const handler = vi.fn();
    transport.listen('launcher-script-progress', handler);

    fireWindowEvent(target, detail);

    expect(handler).not.toHaveBeenCalled();
  });
});
