import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createLauncherApi,
  createServiceClient,
  LauncherApiError,
  releaseChannelFor,
  type ServiceClientDeps,
} from '../../src/api';
import type { DiagnosticEventInput } from '../../src/diagnostics/record';
import { browserTimers } from '../../src/effects';
import { fakeFetch, json, networkFailure, type Reply } from '../support/fakeFetch';

const BASE = 'http://svc.test:8787';

function setup(route: Reply[] | Parameters<typeof fakeFetch>[0], online: () => boolean = () => true) {
  const { fetch, calls } = fakeFetch(route);
  const records: DiagnosticEventInput[] = [];
  const deps: ServiceClientDeps = {
    baseUrl: `${BASE}//`,
    fetch,
    timers: browserTimers,
    isOnline: online,
    recordDiagnosticEvent: (event) => records.push(event),
  };
  const client = createServiceClient(deps);
  return { client, api: createLauncherApi(client), calls, records };
}

/** Runs the call to its end on fake time and returns what it threw. */
async function failureOf(promise: Promise<unknown>): Promise<LauncherApiError> {
  const settled = promise.then(
    () => {
      throw new Error('expected a failure');
    },
    (error: unknown) => error,
  );
  await vi.runAllTimersAsync();
  const error = await settled;
  expect(error).toBeInstanceOf(LauncherApiError);
  return error as LauncherApiError;
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('retries and back-off', () => {
  it('waits 600 then 1200 ms between three 503s and raises the server text after one failure record', async () => {
    const { client, calls, records } = setup((call) =>
      call.url.endsWith('/health') ? json({ status: 'ok' }) : json({ detail: 'busy' }, 503),
    );
    const error = await failureOf(client.requestServiceJson('/api/x'));

    const attempts = calls.filter((c) => c.url === `${BASE}/api/x`);
    expect(attempts.map((c) => c.at)).toEqual([0, 600, 1800]);
    expect(error).toMatchObject({
      name: 'LauncherApiError',
      kind: 'server',
      status: 503,
      message: 'busy',
      friendly: 'The Veltora server is temporarily unavailable. Please try again shortly.',
    });
    expect(records).toHaveLength(1);
    expect(records[0]).toMatchObject({
      section: 'launcher_runtime',
      eventName: 'api_request_failed',
      severity: 'error',
      errorCode: 'API_SERVER',
      message: 'Launcher API request failed',
      errorText: `URL=${BASE}/api/x | RAW=busy | PROBE=${BASE}/health=HTTP 200`,
      context: { path: '/api/x', base_url: BASE, tried_urls: [`${BASE}/api/x`], method: 'GET', status_code: 503 },
    });
  });

  it('makes four timed attempts for a refresh that keeps timing out, waiting 600, 1200 and 2400 ms', async () => {
    const { api, calls, records } = setup((call) => (call.url.endsWith('/health') ? networkFailure('refused') : 'hang'));
    const error = await failureOf(api.refreshTokens('rt-1', 'Veltora Launcher (Linux)'));

    const starts = calls.filter((c) => c.url.endsWith('/auth/refresh')).map((c) => c.at);
    expect(starts).toEqual([0, 15600, 31800, 49200]);
    expect(error.kind).toBe('timeout');
    expect(error.status).toBeUndefined();
    expect(records).toEqual([
      expect.objectContaining({
        section: 'launcher_auth',
        eventName: 'auth_refresh_failed',
        errorCode: 'AUTH_REFRESH_FAILED',
        errorText: expect.stringMatching(
          new RegExp(`PROBE=${BASE}/api/launcher/auth/refresh=err\\(refused\\)$`),
        ) as unknown,
        context: expect.objectContaining({ platform: 'windows-x64', method: 'POST', status_code: 0 }) as unknown,
      }),
    ]);
  });

  it('keeps the status of an earlier 5xx when the last failure is a network failure', async () => {
    const { client } = setup([json({}, 502), networkFailure('  connection reset  '), networkFailure(''), json({})]);
    const error = await failureOf(client.requestServiceJson('/api/x', {}, { quiet: true }));
    expect(error).toMatchObject({ kind: 'network', status: 502, message: 'network request failed' });
  });

  it.each([
    { status: 401, body: '', kind: 'auth', message: 'HTTP 401', friendly: 'Your session expired. Please sign in again.' },
    { status: 403, body: { detail: 'revoked' }, kind: 'auth', message: 'revoked', friendly: 'Your session expired. Please sign in again.' },
    { status: 404, body: { detail: 'No such script.' }, kind: 'client', message: 'No such script.', friendly: 'No such script.' },
    { status: 404, body: '', kind: 'client', message: 'HTTP 404', friendly: 'HTTP 404' },
    { status: 429, body: { detail: 7 }, kind: 'client', message: 'HTTP 429', friendly: 'HTTP 429' },
  ])('does not retry $status ($message)', async ({ status, body, kind, message, friendly }) => {
    const { client, calls, records } = setup([json(body, status)]);
    const error = await failureOf(client.requestServiceJson('/api/x'));
    expect(error).toMatchObject({ kind, status, message, friendly });
    expect(calls).toHaveLength(1);
    expect(records).toEqual([]);
  });

  it('ends with "offline" when the page goes offline during the back-off, without a failure record', async () => {
    let online = true;
    const { client, calls, records } = setup(() => {
      online = false;
      return json({}, 500);
    }, () => online);
    const error = await failureOf(client.requestServiceJson('/api/x'));
    expect(error.kind).toBe('offline');
    expect(error.message).toBe('You appear to be offline. Check your internet connection and try again.');
    expect(calls).toHaveLength(1);
    expect(records).toEqual([]);
  });

  it('makes no request at all while offline', async () => {
    const { client, calls } = setup([], () => false);
    expect((await failureOf(client.requestServiceBytes('/api/x'))).kind).toBe('offline');
    expect(calls).toEqual([]);
  });
});

describe('response bodies', () => {
  it.each([
    ['empty', '', {}],
    ['not JSON', '<html>ok</html>', {}],
    ['a bare number', '42', {}],
    ['null', 'null', {}],
    ['an array', '[1,2]', [1, 2]],
    ['an object', '{"a":1}', { a: 1 }],
  ])('a 200 with %s body yields %j', async (_name, text, expected) => {
    const { client } = setup([new Response(text, { status: 200 })]);
    await expect(client.requestServiceJson('/api/x')).resolves.toEqual(expected);
  });

  it('yields the bytes and headers of a download and reads the detail of a refused one', async () => {
    const payload = new Uint8Array([0, 1, 2, 255]);
    const { api, calls } = setup([
      new Response(payload, { status: 200, headers: { 'x-script-delivery-id': 'lsd_1' } }),
      json({ detail: 'Script is disabled.' }, 409),
    ]);
    const ok = await api.downloadScript('at-1', 'a b/c', 'apply', ' 0.1.62 ');
    expect([...ok.bytes]).toEqual([0, 1, 2, 255]);
    expect(ok.headers.get('x-script-delivery-id')).toBe('lsd_1');
    expect(calls[0]).toMatchObject({
      url: `${BASE}/api/launcher/scripts/a%20b%2Fc/download?variant=apply`,
      headers: {
        authorization: 'Bearer at-1',
        'x-launcher-version': '0.1.62',
        'x-launcher-script-security': 'ed25519-v1',
      },
    });
    const refused = await failureOf(api.downloadScript('at-1', 'tcp', 'revert', '0.1.62'));
    expect(refused).toMatchObject({ kind: 'client', friendly: 'Script is disabled.', status: 409 });
    const invalid = await failureOf(api.downloadScript('at-1', '  ', 'apply', '0.1.62'));
    expect(invalid).toMatchObject({ kind: 'client', friendly: 'Invalid script ID.' });
    expect(calls).toHaveLength(2);
  });
});

describe('endpoint requests', () => {
  it('sends the heartbeat query, bearer and hardware-sync body as the service expects', async () => {
    const { api, calls } = setup(() => json({}));
    await api.heartbeat('at-9', '0.2.7');
    await api.hardwareSync('at-9', { cpu_name: ' Ryzen 7 ', gpu_name: null, ram_total_gb: 31.6 }, ' 0.1.62 ');
    await api.confirmGetStarted('at-9');

    expect(calls.map((c) => [c.method, c.url.slice(BASE.length), c.headers.authorization, c.body])).toEqual([
      ['GET', '/api/launcher/heartbeat?channel=dev&platform=windows-x64&current_version=0.2.7', 'Bearer at-9', undefined],
      ['POST', '/api/launcher/hardware-sync', 'Bearer at-9', { cpu: 'Ryzen 7', gpu: '', ram_gb: 32, launcher_version: '0.1.62' }],
      ['PATCH', '/api/launcher/me/get-started', 'Bearer at-9', { passed: true }],
    ]);
    expect(calls[1]?.headers['content-type']).toBe('application/json');
  });

  it('skips run reports without ids or with a sequence that is not a number', async () => {
    const { api, calls } = setup(() => json({}));
    const result = { delivery_id: 'lsd_1', status: 'success', variant: 'apply' } as const;
    const progress = { delivery_id: 'lsd_1', variant: 'apply', duration_ms: 0, phase: 'p', stdout_tail: '', stderr_tail: '' } as const;
    await api.postRunResult('at', ' ', { ...result } as never);
    await api.postRunResult('at', 'tweak', { ...result, delivery_id: '  ' } as never);
    await api.postRunProgress('at', 'tweak', { ...progress, sequence: Number.NaN });
    await api.postRunProgress('at', 'tweak', { ...progress, sequence: 3 });
    expect(calls.map((c) => c.url.slice(BASE.length))).toEqual(['/api/launcher/scripts/tweak/run-progress']);
  });

  it('swallows every logout failure', async () => {
    const { api } = setup([json({}, 500)]);
    await expect(api.logout('rt')).resolves.toBeUndefined();
  });
});

describe('probes and the connection diagnostic', () => {
  it('reports offline without any request', async () => {
    const { client, calls } = setup([], () => false);
    await expect(client.runConnectionDiagnostic()).resolves.toEqual({
      online: false,
      reachable: false,
      baseUrl: BASE,
      probes: ['navigator.onLine=false'],
    });
    expect(calls).toEqual([]);
  });

  it.each([
    [json({}, 200), true, `${BASE}/health=HTTP 200`],
    [json({}, 502), false, `${BASE}/health=HTTP 502`],
    [networkFailure('getaddrinfo ENOTFOUND'), false, `${BASE}/health=err(getaddrinfo ENOTFOUND)`],
  ])('probes the health URL: %#', async (reply, reachable, probe) => {
    const { client } = setup([reply]);
    await expect(client.runConnectionDiagnostic()).resolves.toEqual({ online: true, reachable, baseUrl: BASE, probes: [probe] });
  });

  it('names a hanging service by its request URL once the 4000 ms probe time-out passes', async () => {
    const { client, calls } = setup(['hang']);
    const summary = client.probeServiceHealth([`${BASE}/api/launcher/heartbeat?x=1`]);
    await vi.advanceTimersByTimeAsync(4000);
    await expect(summary).resolves.toBe(`${BASE}/api/launcher/heartbeat?x=1=err(Request timed out after 4000 ms)`);
    expect(calls[0]?.url).toBe(`${BASE}/health`);
  });
});

describe('release channel', () => {
  it.each([
    ['0.2.7', 'dev'],
    ['v0.2.7-beta', 'dev'],
    [' V0.2.15 ', 'dev'],
    ['0.2.7+build3', 'dev'],
    ['0.2', 'stable'],
    ['0.3.0', 'stable'],
    ['1.0.0', 'stable'],
    ['0.20.1', 'stable'],
    ['vv0.2.1', 'stable'],
  ])('%s is on the %s channel', (version, channel) => {
    expect(releaseChannelFor(version)).toBe(channel);
  });
});
