// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App, type AppPlatform } from '../../src/App';
import { json } from '../support/fakeFetch';
import { BASE, ME, sessionHarness, tokens, type HarnessOptions, type Routes } from '../session/harness';

function fakePlatform(version: Promise<string>) {
  const platform = {
    appVersion: vi.fn(() => version),
    minimizeWindow: vi.fn(() => Promise.resolve()),
    closeWindow: vi.fn(() => Promise.resolve()),
    startDragging: vi.fn(() => Promise.resolve()),
  } satisfies AppPlatform;
  return platform;
}

function renderApp(routes: Routes = {}, options: HarnessOptions = {}, version = Promise.resolve('0.1.62')) {
  const h = sessionHarness(routes, options);
  const platform = fakePlatform(version);
  const beforeBoot = vi.fn();
  render(<App platform={platform} session={h.controller} beforeBoot={beforeBoot} />);
  return { h, platform, beforeBoot };
}

const heartbeatOk = () => json({ me: ME, scripts: { scripts: [] } });

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('app', () => {
  it('shows a signed-out user the sign-in flow with the logo and version, and signs in through the device flow', async () => {
    const { beforeBoot } = renderApp({
      '/api/launcher/auth/device/start': () =>
        json({ device_code: 'dc', user_code: 'WXYZ-1234', verification_uri_complete: `${BASE}/verify`, interval: 1 }),
      '/api/launcher/auth/device/poll': () => json({ status: 'approved', tokens: { access_token: 'at', refresh_token: 'rt' } }),
      '/api/launcher/heartbeat': heartbeatOk,
    });
    expect(await screen.findByText('Version 0.1.62')).toBeTruthy();
    expect(beforeBoot).toHaveBeenCalledOnce();
    expect(screen.getByRole('img', { name: 'Veltora Launcher logo' }).getAttribute('src')).toMatch(/logo.*\.png$/);
    expect(screen.getByText('Veltora Utility')).toBeTruthy();

    fireEvent.click(await screen.findByRole('button', { name: 'Connect Discord' }));
    expect(await screen.findByText('Waiting for Discord')).toBeTruthy();
    expect(screen.getByTitle('Verification code (only needed if Discord asks)').textContent).toBe('WXYZ-1234');

    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(await screen.findByText('Welcome back, ana')).toBeTruthy();
  });

  it('shows the bridge error when the version cannot be read', async () => {
    renderApp({}, {}, Promise.reject('No native bridge.'));
    expect((await screen.findByText(/Could not read the launcher version/)).textContent).toBe(
      'Could not read the launcher version: No native bridge.',
    );
  });

  it('offers a retry, a diagnostic and a sign-out when the saved session cannot reach the service', async () => {
    const { h } = renderApp(
      { '/api/launcher/auth/refresh': () => json({}, 503), '/health': () => json({}, 503) },
      { savedToken: 'rt-1' },
    );
    expect(await screen.findByText('Restoring session...')).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(600 + 1200 + 2400));
    expect(await screen.findByText('Connection Problem')).toBeTruthy();
    expect(screen.getByText('The Veltora server is temporarily unavailable. Please try again shortly.')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Run Diagnostic' }));
    const box = within(await screen.findByRole('region', { name: 'Connection diagnostic' }));
    expect(box.getByText('Online:').nextElementSibling?.textContent).toBe('Yes');
    expect(box.getByText('Server reachable:').nextElementSibling?.textContent).toBe('No');
    expect(box.getByText(BASE)).toBeTruthy();
    expect(box.getByText(`${BASE}/health=HTTP 503`)).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Sign out instead' }));
    expect(await screen.findByRole('button', { name: 'Connect Discord' })).toBeTruthy();
    expect(h.credential()).toBeUndefined();
  });

  it('offers a connection test only for a transient error on the sign-in screen', async () => {
    renderApp({ '/api/launcher/auth/refresh': () => json({}, 401) }, { savedToken: 'rt-1' });
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', 'Your session expired. Please sign in again.');
    expect(screen.queryByRole('button', { name: 'Test Connection' })).toBeNull();
  });

  it('signs out from the signed-in view', async () => {
    renderApp(
      { '/api/launcher/auth/refresh': () => tokens(2), '/api/launcher/heartbeat': heartbeatOk, '/api/launcher/auth/logout': () => json({}) },
      { savedToken: 'rt-1' },
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Sign out' }));
    expect(await screen.findByText('Connect your Discord')).toBeTruthy();
  });

  it('minimizes, closes and drags the window from the title bar', () => {
    const { platform } = renderApp();
    fireEvent.click(screen.getByRole('button', { name: 'Minimize' }));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    fireEvent.mouseDown(screen.getByRole('button', { name: 'Close' }));
    expect(platform.startDragging).not.toHaveBeenCalled();
    fireEvent.mouseDown(screen.getByText('Veltora Launcher', { selector: '.titlebar-title' }));

    expect(platform.minimizeWindow).toHaveBeenCalledOnce();
    expect(platform.closeWindow).toHaveBeenCalledOnce();
    expect(platform.startDragging).toHaveBeenCalledOnce();
  });
});
