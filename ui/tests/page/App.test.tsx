// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App, type AppPlatform } from '../../src/App';

function fakePlatform(version: Promise<string>) {
  const platform = {
    appVersion: vi.fn(() => version),
    minimizeWindow: vi.fn(() => Promise.resolve()),
    closeWindow: vi.fn(() => Promise.resolve()),
    startDragging: vi.fn(() => Promise.resolve()),
  } satisfies AppPlatform;
  return platform;
}

afterEach(cleanup);

describe('first screen', () => {
  it('shows the logo and the version the shell reports', async () => {
    render(<App platform={fakePlatform(Promise.resolve('0.1.62'))} />);
    expect(await screen.findByText('Version 0.1.62')).toBeTruthy();
    expect(screen.getByRole('img', { name: 'Veltora Launcher logo' }).getAttribute('src')).toMatch(/logo.*\.png$/);
  });

  it('shows the bridge error when the version cannot be read', async () => {
    render(<App platform={fakePlatform(Promise.reject('No native bridge.'))} />);
    expect((await screen.findByRole('alert')).textContent).toBe('Could not read the launcher version: No native bridge.');
  });

  it('minimizes, closes and drags the window from the title bar', () => {
    const platform = fakePlatform(new Promise(() => undefined));
    render(<App platform={platform} />);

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
