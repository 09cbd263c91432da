import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PROFILE_CACHE_KEY } from '../../src/session/profileCache';
import { json, networkFailure } from '../support/fakeFetch';
import { advance, BASE, ME, MemoryStorage, sessionHarness, tokens } from './harness';

const REFRESH = '/api/launcher/auth/refresh';
const HEARTBEAT = '/api/launcher/heartbeat';
const START = '/api/launcher/auth/device/start';
const POLL = '/api/launcher/auth/device/poll';
const LOGOUT = '/api/launcher/auth/logout';

const heartbeatOk = () => json({ me: ME, scripts: { scripts: [] }, update: { has_update: false } });
const deviceStart = () =>
  json({
    device_code: 'dc-1',
    user_code: 'ABCD-EFGH',
    verification_uri_complete: `${BASE}/verify?user_code=ABCD-EFGH`,
    interval: 1,
    expires_at: '2026-07-01T10:10:00Z',
  });

beforeEach(() => {
  vi.useFakeTimers({ now: Date.parse('2026-07-01T10:00:00Z') });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('boot', () => {
  it.each([
    ['no saved token', null],
    ['an empty saved token', '  '],
    ['a secret store without the keyring commands', 'rt-1', true],
  ])('with %s shows the sign-in screen without any request', async (_name, savedToken, noStore = false) => {
    const h = sessionHarness({}, { savedToken, noStore });
    await h.controller.bootSession();
    expect(h.state()).toMatchObject({ phase: 'signed_out', error: null, launcherVersion: '0.1.62' });
    expect(h.calls).toEqual([]);
    expect(h.eventNames()).toEqual(['boot_started', 'boot_no_session']);
  });

  it('restores a saved session: rotates the token, holds it, fetches me and syncs in the background', async () => {
    const h = sessionHarness({ [REFRESH]: tokens(2), [HEARTBEAT]: heartbeatOk }, { savedToken: 'rt-1' });
    await h.controller.bootSession();
    await advance(0);

    expect(h.state()).toMatchObject({ phase: 'signed_in', me: ME, catalogue: { scripts: [] }, update: { has_update: false } });
    expect(h.credential()).toBe('rt-2');
    expect(h.controller.getAccessToken()).toBe('at-2');
    expect(h.service(REFRESH)[0]?.body).toEqual({
      refresh_token: 'rt-1',
      device_name: 'Veltora Launcher (Win32)',
      platform: 'windows-x64',
    });
    expect(h.service(HEARTBEAT)[0]?.headers.authorization).toBe('Bearer at-2');
    expect(h.service('/api/launcher/hardware-sync')[0]?.body).toEqual({
      cpu: 'CPU',
      gpu: 'GPU',
      ram_gb: 16,
      launcher_version: '0.1.62',
    });
    expect(JSON.parse(h.storage.getItem(PROFILE_CACHE_KEY) ?? '')).toEqual(ME);
    expect(h.eventNames()).toEqual(
      expect.arrayContaining(['auth_refresh_started', 'boot_signed_in', 'launcher_hardware_sync_completed', 'restore_points_refreshed']),
    );
    expect(h.events.find((e) => e.eventName === 'restore_points_refreshed')?.context).toEqual({
      reason: 'boot',
      restore_point_count: 2,
    });
  });

  it('shows the frame from the cached profile as soon as the refresh succeeds, before the heartbeat answers', async () => {
    const storage = new MemoryStorage();
    storage.setItem(PROFILE_CACHE_KEY, JSON.stringify(ME));
    const h = sessionHarness({ [REFRESH]: tokens(2), [HEARTBEAT]: 'hang' }, { savedToken: 'rt-1', storage });
    void h.controller.bootSession();
    await advance(0);
    expect(h.state()).toMatchObject({ phase: 'signed_in', me: ME });
  });

  it.each([401, 403])('a refresh refused with %i deletes the credential and shows the expired text', async (status) => {
    const storage = new MemoryStorage();
    storage.setItem(PROFILE_CACHE_KEY, JSON.stringify(ME));
    const h = sessionHarness({ [REFRESH]: json({ detail: 'spent' }, status) }, { savedToken: 'rt-1', storage });
    await h.controller.bootSession();

    expect(h.state()).toMatchObject({
      phase: 'signed_out',
      me: null,
      error: { message: 'Your session expired. Please sign in again.', transient: false },
    });
    expect(h.credential()).toBeUndefined();
    expect(storage.getItem(PROFILE_CACHE_KEY)).toBeNull();
    expect(h.service(REFRESH)).toHaveLength(1);
    expect(h.events.at(-1)).toMatchObject({
      eventName: 'auth_refresh_failed',
      severity: 'warning',
      errorCode: 'AUTH_REFRESH_FAILED',
      message: 'Refresh token rejected during boot.',
      errorText: 'spent',
    });
  });

  it('offline at start: reconnect with the offline text, credential kept, restored when the network returns', async () => {
    const h = sessionHarness({ [REFRESH]: tokens(2), [HEARTBEAT]: heartbeatOk }, { savedToken: 'rt-1', online: false });
    expect(h.state().offline).toBe(true);
    await h.controller.bootSession();

    expect(h.state()).toMatchObject({
      phase: 'reconnect',
      error: { message: 'You appear to be offline. Check your internet connection and try again.', transient: true },
    });
    expect(h.credential()).toBe('rt-1');
    expect(h.calls).toEqual([]);
    expect(h.events.at(-1)).toMatchObject({ eventName: 'boot_reconnect_required', errorCode: 'BOOT_RECONNECT' });

    h.env.online = true;
    h.controller.networkOnline();
    await advance(0);
    expect(h.state()).toMatchObject({ phase: 'signed_in', offline: false, error: null, me: ME });
    expect(h.credential()).toBe('rt-2');
  });

  it('a service that cannot be reached leaves the network text and waits for "Try Again"', async () => {
    const h = sessionHarness({ [REFRESH]: networkFailure('connection refused') }, { savedToken: 'rt-1' });
    const boot = h.controller.bootSession();
    await advance(600 + 1200 + 2400);
    await boot;
    expect(h.service(REFRESH)).toHaveLength(4);
    expect(h.state()).toMatchObject({
      phase: 'reconnect',
      error: {
        message: "Couldn't reach the Veltora server. Please check your internet connection, firewall, or try again in a moment.",
        transient: true,
      },
    });
    await advance(120_000);
    expect(h.service(REFRESH)).toHaveLength(4);
    expect(h.credential()).toBe('rt-1');
  });
});

describe('device sign-in', () => {
  async function startPolling(pollReplies: (() => ReturnType<typeof json>)[], options = {}) {
    const h = sessionHarness(
      { [START]: deviceStart, [POLL]: pollReplies, [HEARTBEAT]: heartbeatOk },
      { savedToken: null, ...options },
    );
    await h.controller.bootSession();
    await h.controller.startSignIn();
    return h;
  }
  const pending = () => json({ status: 'pending' });
  const unavailable = () => json({ detail: 'maintenance' }, 503);

  it('opens the verification page, polls every interval and signs in once approved', async () => {
    const h = await startPolling([pending, () => json({ status: 'approved', tokens: { access_token: 'at-1', refresh_token: 'rt-1' } })]);
    expect(h.state()).toMatchObject({ phase: 'polling', busy: false, deviceStart: { user_code: 'ABCD-EFGH' } });
    expect(h.openUrl).toHaveBeenCalledWith(`${BASE}/verify?user_code=ABCD-EFGH`);
    expect(h.service(START)[0]?.body).toEqual({ device_name: 'Veltora Launcher (Win32)', platform: 'windows-x64' });
    expect(h.events.find((e) => e.eventName === 'signin_polling_started')?.context).toEqual({
      expires_at: '2026-07-01T10:10:00Z',
      interval: 1,
    });

    await advance(999);
    expect(h.service(POLL)).toHaveLength(0);
    await advance(1);
    expect(h.state().phase).toBe('polling');
    await advance(1000);

    expect(h.service(POLL).map((c) => c.body)).toEqual([{ device_code: 'dc-1' }, { device_code: 'dc-1' }]);
    expect(h.state()).toMatchObject({ phase: 'signed_in', deviceStart: null, error: null, me: ME });
    expect(h.credential()).toBe('rt-1');
    expect(h.eventNames()).toContain('signin_success');
    await advance(5000);
    expect(h.service(POLL)).toHaveLength(2);
  });

  it('keeps polling through five transient failures and a pending answer, and ends after six in a row', async () => {
    const h = await startPolling([...Array<typeof unavailable>(5).fill(unavailable), pending, unavailable]);
    await advance(11_000);
    expect(h.service(POLL)).toHaveLength(11);
    expect(h.state().phase).toBe('polling');

    await advance(1000);
    expect(h.state()).toMatchObject({
      phase: 'signed_out',
      deviceStart: null,
      error: { message: 'The Veltora server is temporarily unavailable. Please try again shortly.', transient: true },
    });
    expect(h.events.at(-1)).toMatchObject({
      eventName: 'auth_poll_failed',
      message: 'Device auth polling failed repeatedly.',
      errorText: 'maintenance',
      context: { consecutive_fails: 6 },
    });
    await advance(5000);
    expect(h.service(POLL)).toHaveLength(12);
  });

  it.each([
    ['denied', () => json({ status: 'denied' }), 'Login was denied. Please try again.', 'Device auth polling ended with status: denied'],
    ['expired', () => json({ status: 'expired' }), 'Login was expired. Please try again.', 'Device auth polling ended with status: expired'],
    ['approved without tokens', () => json({ status: 'approved' }), 'Login approved but no tokens returned. Try again.', 'Device auth approved without token payload.'],
    ['refused (404)', () => json({ detail: 'Unknown device code.' }, 404), 'Unknown device code.', 'Device auth polling failed.'],
  ])('a poll answered %s ends the sign-in', async (_name, reply, shown, logged) => {
    const h = await startPolling([reply]);
    await advance(1000);
    expect(h.state()).toMatchObject({ phase: 'signed_out', deviceStart: null, error: { message: shown, transient: false } });
    expect(h.events.at(-1)).toMatchObject({ eventName: 'auth_poll_failed', errorCode: 'AUTH_POLL_FAILED', message: logged });
    expect(h.credential()).toBeUndefined();
  });

  it('a failed device start stays signed out with the failure text', async () => {
    const h = sessionHarness({ [START]: json({ detail: 'Sign-in is paused.' }, 400) }, { savedToken: null });
    await h.controller.bootSession();
    await h.controller.startSignIn();
    expect(h.state()).toMatchObject({ phase: 'signed_out', busy: false, error: { message: 'Sign-in is paused.', transient: false } });
    expect(h.events.at(-1)).toMatchObject({ eventName: 'signin_failed', errorCode: 'SIGNIN_START_FAILED', errorText: 'Sign-in is paused.' });
  });

  it('keeps the session when the secret store cannot save it, and says so in the log', async () => {
    const h = await startPolling([() => json({ status: 'approved', tokens: { access_token: 'at-1', refresh_token: 'rt-1' } })], {
      noStore: true,
    });
    await advance(1000);
    expect(h.state()).toMatchObject({ phase: 'signed_in', me: ME });
    expect(h.events.find((e) => e.eventName === 'auth_credential_save_failed')).toMatchObject({ severity: 'warning' });
  });
});

describe('periodic heartbeat', () => {
  async function signedIn(routes: Parameters<typeof sessionHarness>[0]) {
    const h = sessionHarness({ [REFRESH]: tokens(2), ...routes }, { savedToken: 'rt-1' });
    await h.controller.bootSession();
    return h;
  }

  it('after a 403 refreshes once, stores the new token and sends a second heartbeat with it', async () => {
    const h = await signedIn({
      [HEARTBEAT]: [heartbeatOk, () => json({ detail: 'expired' }, 403), heartbeatOk],
      [REFRESH]: [() => tokens(2), () => tokens(3)],
    });
    await advance(60_000);

    expect(h.service(HEARTBEAT).map((c) => c.headers.authorization)).toEqual(['Bearer at-2', 'Bearer at-2', 'Bearer at-3']);
    expect(h.service(REFRESH).map((c) => (c.body as { refresh_token: string }).refresh_token)).toEqual(['rt-1', 'rt-2']);
    expect(h.credential()).toBe('rt-3');
    expect(h.controller.getAccessToken()).toBe('at-3');
    expect(h.state().phase).toBe('signed_in');
    expect(h.eventNames().slice(-2)).toEqual(['api_launcher_heartbeat_failed', 'auth_refresh_success']);
  });

  it('a refused refresh signs the user out with the expired text', async () => {
    const h = await signedIn({
      [HEARTBEAT]: [heartbeatOk, () => json({}, 401)],
      [REFRESH]: [() => tokens(2), () => json({ detail: 'revoked' }, 401)],
    });
    await advance(60_000);

    expect(h.state()).toMatchObject({
      phase: 'signed_out',
      me: null,
      catalogue: null,
      error: { message: 'Your session expired. Please sign in again.', transient: false },
    });
    expect(h.credential()).toBeUndefined();
    expect(h.controller.getAccessToken()).toBe('');
    expect(h.events.at(-1)).toMatchObject({
      eventName: 'auth_refresh_failed',
      severity: 'error',
      message: 'Periodic token refresh failed; user signed out.',
    });
    await advance(120_000);
    expect(h.service(HEARTBEAT)).toHaveLength(2);
  });

  it('a refresh that fails for another reason keeps the session for the next tick', async () => {
    const h = await signedIn({
      [HEARTBEAT]: [heartbeatOk, () => json({}, 401), () => json({}, 401), heartbeatOk],
      [REFRESH]: [() => tokens(2), () => json({}, 500), () => json({}, 500), () => json({}, 500), () => json({}, 500), () => tokens(3)],
    });
    await advance(60_000 + 600 + 1200 + 2400);
    expect(h.state().phase).toBe('signed_in');
    await advance(60_000);
    expect(h.controller.getAccessToken()).toBe('at-3');
  });

  it('makes no heartbeat while the window is hidden and starts the schedule anew when it shows', async () => {
    const h = await signedIn({ [HEARTBEAT]: heartbeatOk });
    await advance(30_000);
    h.env.visible = false;
    h.controller.setVisible(false);
    await advance(300_000);
    expect(h.service(HEARTBEAT)).toHaveLength(1);

    h.controller.setVisible(true);
    await advance(59_999);
    expect(h.service(HEARTBEAT)).toHaveLength(1);
    await advance(1);
    expect(h.service(HEARTBEAT)).toHaveLength(2);
  });
});

describe('sign-out, manual refresh and the diagnostic', () => {
  it('sign-out revokes the session on the service and forgets it locally', async () => {
    const h = sessionHarness({ [REFRESH]: tokens(2), [HEARTBEAT]: heartbeatOk, [LOGOUT]: json({}) }, { savedToken: 'rt-1' });
    await h.controller.bootSession();
    await h.controller.signOut();
    await advance(0);

    expect(h.service(LOGOUT)[0]?.body).toEqual({ refresh_token: 'rt-2' });
    expect(h.credential()).toBeUndefined();
    expect(h.storage.getItem(PROFILE_CACHE_KEY)).toBeNull();
    expect(h.state()).toMatchObject({ phase: 'signed_out', me: null, busy: false, update: null });
    expect(h.eventNames().filter((name) => name.startsWith('signout'))).toEqual(['signout_started', 'signout_completed']);
  });

  it('a failed manual refresh shows its text with the transient flag', async () => {
    const h = sessionHarness({ [REFRESH]: tokens(2), [HEARTBEAT]: [heartbeatOk, () => json({}, 502)] }, { savedToken: 'rt-1' });
    await h.controller.bootSession();
    const refresh = h.controller.refreshData();
    expect(h.state().busy).toBe(true);
    await advance(600);
    await refresh;
    expect(h.state()).toMatchObject({
      busy: false,
      phase: 'signed_in',
      error: { message: 'The Veltora server is temporarily unavailable. Please try again shortly.', transient: true },
    });
    expect(h.events.at(-1)).toMatchObject({ eventName: 'manual_refresh_failed', errorText: 'HTTP 502' });
  });

  it('records the Get Started confirmation in me and the profile cache, and shows a refusal', async () => {
    const GET_STARTED = '/api/launcher/me/get-started';
    const h = sessionHarness(
      {
        [REFRESH]: tokens(2),
        [HEARTBEAT]: () => json({ me: { ...ME, get_started_passed: false } }),
        [GET_STARTED]: [() => json({ get_started_passed: true }), () => json({ detail: 'Not allowed.' }, 400)],
      },
      { savedToken: 'rt-1' },
    );
    await h.controller.bootSession();
    await h.controller.confirmGetStarted();
    expect(h.state().me?.get_started_passed).toBe(true);
    expect(JSON.parse(h.storage.getItem(PROFILE_CACHE_KEY) ?? '')).toMatchObject({ get_started_passed: true });
    expect(h.service(GET_STARTED)[0]).toMatchObject({ method: 'PATCH', body: { passed: true } });

    await h.controller.confirmGetStarted();
    expect(h.state()).toMatchObject({ confirmingGetStarted: false, error: { message: 'Not allowed.', transient: false } });
  });

  it.each([
    [json({ status: 'ok' }), { online: true, reachable: true, probes: [`${BASE}/health=HTTP 200`] }, 'info', ''],
    [json({}, 503), { online: true, reachable: false, probes: [`${BASE}/health=HTTP 503`] }, 'warning', 'DIAGNOSTIC_UNREACHABLE'],
  ])('the connection diagnostic shows and logs its result: %#', async (health, result, severity, errorCode) => {
    const h = sessionHarness({ '/health': health });
    await h.controller.runDiagnostic();
    expect(h.state()).toMatchObject({ diagnosticShown: true, diagnostic: { ...result, baseUrl: BASE } });
    expect(h.events.at(-1)).toMatchObject({
      eventName: 'connection_diagnostic_result',
      severity,
      errorCode,
      context: { reachable: result.reachable, probes: result.probes },
    });
  });
});

describe('opening links', () => {
  it('uses the platform opener, then a new browser window, and refuses what is not a web link', async () => {
    const h = sessionHarness({});
    await h.controller.openExternalUrl('  https://discord.gg/veltora ');
    expect(h.openUrl).toHaveBeenCalledWith('https://discord.gg/veltora');

    h.openUrl.mockRejectedValue('Command plugin:opener|open_url not found.');
    await h.controller.openExternalUrl('https://example.com/a');
    expect(h.openWindow).toHaveBeenCalledWith('https://example.com/a', '_blank', 'noopener,noreferrer');

    h.openWindow.mockImplementation(() => {
      throw new Error('blocked');
    });
    await expect(h.controller.openExternalUrl('https://example.com/b')).rejects.toThrow('Could not open your browser automatically.');
    await expect(h.controller.openExternalUrl('   ')).rejects.toThrow('Target URL is empty.');
    await expect(h.controller.openExternalUrl('file:///C:/Windows/System32/calc.exe')).rejects.toThrow('Only web links can be opened.');
    expect(h.openUrl).toHaveBeenCalledTimes(3);

    await h.controller.openLink('ms-settings:privacy');
    expect(h.state().error).toEqual({ message: 'Only web links can be opened.', transient: false });
  });
});
