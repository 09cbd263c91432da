import { describe, expect, it, vi } from 'vitest';
import { createPlatform, UPDATER_PROGRESS_EVENT, type DownloadEvent, type Platform } from '../../src/platform/plugins';
import type { Transport } from '../../src/platform/transport';
import { EventHub } from '../../src/platform/events';

/** Records every call and answers from a script; events are emitted by hand. */
function recordingTransport(answer: (command: string) => Promise<unknown> = () => Promise.resolve(null)) {
  const hub = new EventHub();
  const calls: [string, Record<string, unknown>][] = [];
  const transport: Transport = {
    invoke: (command, args) => {
      calls.push([command, args]);
      return answer(command);
    },
    listen: (event, handler) => hub.add(event, handler),
  };
  return { transport, calls, hub };
}

describe('plug-in calls', () => {
  const headers = { 'X-Launcher-App-Version': '0.1.62' };
  it.each<[string, (p: Platform) => Promise<unknown>, string, Record<string, unknown>]>([
    ['appVersion', (p) => p.appVersion(), 'plugin:app|version', {}],
    ['minimizeWindow', (p) => p.minimizeWindow(), 'plugin:window|minimize', {}],
    ['closeWindow', (p) => p.closeWindow(), 'plugin:window|close', {}],
    ['startDragging', (p) => p.startDragging(), 'plugin:window|start_dragging', {}],
    ['openUrl', (p) => p.openUrl('https://discord.gg/veltora'), 'plugin:opener|open_url', { url: 'https://discord.gg/veltora' }],
    ['relaunch', (p) => p.relaunch(), 'plugin:process|relaunch', {}],
    ['checkForUpdate', (p) => p.checkForUpdate({ headers, timeoutMs: 15000 }), 'plugin:updater|check', { headers, timeoutMs: 15000 }],
    ['closeUpdate', (p) => p.closeUpdate(7), 'plugin:updater|close', { rid: 7 }],
  ])('%s calls its plug-in command', async (_name, run, command, args) => {
    const { transport, calls } = recordingTransport();
    await run(createPlatform(transport));
    expect(calls).toEqual([[command, args]]);
  });

  it('passes the error string through unchanged', async () => {
    const { transport } = recordingTransport(() => Promise.reject('Window is not available.'));
    await expect(createPlatform(transport).minimizeWindow()).rejects.toBe('Window is not available.');
  });
});

describe('downloadAndInstall', () => {
  it('reports progress of its own package and stops listening when done', async () => {
    let finish: (value: null) => void = () => undefined;
    const { transport, calls, hub } = recordingTransport(() => new Promise((resolve) => (finish = resolve)));
    const events: DownloadEvent[] = [];

    const done = createPlatform(transport).downloadAndInstall(3, { headers: {} }, (e) => events.push(e));
    hub.emit(UPDATER_PROGRESS_EVENT, { rid: 3, event: 'Started', content_length: 1000 });
    hub.emit(UPDATER_PROGRESS_EVENT, { rid: 9, event: 'Progress', chunk_length: 1 });
    hub.emit(UPDATER_PROGRESS_EVENT, { rid: 3, event: 'Progress', chunk_length: 400 });
    hub.emit(UPDATER_PROGRESS_EVENT, { rid: 3, event: 'Started', content_length: null });
    hub.emit(UPDATER_PROGRESS_EVENT, { rid: 3, event: 'Finished' });
    finish(null);
    await done;
    hub.emit(UPDATER_PROGRESS_EVENT, { rid: 3, event: 'Progress', chunk_length: 5 });

    expect(calls).toEqual([['plugin:updater|download_and_install', { rid: 3, headers: {} }]]);
    expect(events).toEqual([
      { event: 'Started', data: { contentLength: 1000 } },
      { event: 'Progress', data: { chunkLength: 400 } },
      { event: 'Started', data: {} },
      { event: 'Finished' },
    ]);
  });

  it('stops listening when the install fails', async () => {
    const { transport, hub } = recordingTransport(() => Promise.reject('Installer signature is invalid.'));
    const onEvent = vi.fn();

    await expect(createPlatform(transport).downloadAndInstall(1, { headers: {} }, onEvent)).rejects.toBe(
      'Installer signature is invalid.',
    );
    hub.emit(UPDATER_PROGRESS_EVENT, { rid: 1, event: 'Finished' });

    expect(onEvent).not.toHaveBeenCalled();
  });
});
