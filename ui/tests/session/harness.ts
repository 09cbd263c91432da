// A session controller wired to a scripted service (fake fetch), a fake native bridge with an
// in-memory secret store, memory storage and a spy logger; time is Vitest's fake clock.
import { vi } from 'vitest';
import { createLauncherApi, createServiceClient } from '../../src/api';
import type { LauncherEventInput } from '../../src/diagnostics/launcherEvents';
import { browserTimers } from '../../src/effects';
import { CREDENTIAL, SessionController, type SessionBridge } from '../../src/session/controller';
import { fakeFetch, json, type FetchCall, type Reply } from '../support/fakeFetch';

export const BASE = 'http://svc.test';
export const ME = {
  user: { id: '112233445566778899', username: 'ana', avatar_url: null },
  get_started_passed: true,
  laptop_ignore: false,
};

/** Replies per endpoint path (no query); a list is used up in order, its last entry then repeats. */
export type Routes = Record<string, Reply | (() => Reply) | (() => Reply)[]>;

export const tokens = (n: number) => json({ tokens: { access_token: `at-${n}`, refresh_token: `rt-${n}` } });

export class MemoryStorage {
  readonly items = new Map<string, string>();
  getItem = (key: string) => this.items.get(key) ?? null;
  setItem = (key: string, value: string) => void this.items.set(key, value);
  removeItem = (key: string) => void this.items.delete(key);
}

export interface HarnessOptions {
  savedToken?: string | null;
  /** Every keyring command fails as a command the native side does not have. */
  noStore?: boolean;
  online?: boolean;
  visible?: boolean;
  storage?: MemoryStorage;
}

export function sessionHarness(routes: Routes, options: HarnessOptions = {}) {
  const env = { online: options.online ?? true, visible: options.visible ?? true };
  const lists = new Map<string, (() => Reply)[]>();
  const route = (call: FetchCall): Reply => {
    const path = new URL(call.url).pathname;
    const entry = routes[path];
    if (entry === undefined) {
      if (path === '/health' || path === '/api/launcher/hardware-sync') return json({ status: 'ok' });
      return json({ detail: 'no route' }, 404);
    }
    if (Array.isArray(entry)) {
      const list = lists.get(path) ?? [...entry];
      lists.set(path, list);
      const next = list.length > 1 ? list.shift() : list[0];
      return next ? next() : json({}, 500);
    }
    return typeof entry === 'function' ? entry() : entry;
  };
  const { fetch, calls } = fakeFetch(route);
  const client = createServiceClient({
    baseUrl: BASE,
    fetch,
    timers: browserTimers,
    isOnline: () => env.online,
    recordDiagnosticEvent: () => undefined,
  });

  const keyring = new Map<string, string>();
  const credentialKey = `${CREDENTIAL.account}.${CREDENTIAL.service}`;
  if (typeof options.savedToken === 'string') keyring.set(credentialKey, options.savedToken);
  const noStore = options.noStore === true;
  const invoke = vi.fn((command: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    if (command.startsWith('keyring_') && noStore) return Promise.reject(`Command ${command} not found.`);
    const key = `${String(args.account)}.${String(args.service)}`;
    switch (command) {
      case 'keyring_get_secret':
        return Promise.resolve(keyring.get(key) ?? null);
      case 'keyring_set_secret':
        keyring.set(key, String(args.secret));
        return Promise.resolve(null);
      case 'keyring_delete_secret':
        keyring.delete(key);
        return Promise.resolve(null);
      case 'launcher_get_system_metrics':
        return Promise.resolve({ cpu_name: 'CPU', gpu_name: 'GPU', ram_total_gb: 15.9 });
      case 'launcher_get_restore_points':
        return Promise.resolve({ restore_points: [{}, {}], error: null });
      default:
        return Promise.reject(`Command ${command} not found.`);
    }
  });
  const openUrl = vi.fn<(url: string) => Promise<void>>(() => Promise.resolve());
  const bridge: SessionBridge = {
    invoke: invoke as SessionBridge['invoke'],
    appVersion: () => Promise.resolve('0.1.62'),
    openUrl,
  };
  const events: LauncherEventInput[] = [];
  const storage = options.storage ?? new MemoryStorage();
  const openWindow = vi.fn();
  const controller = new SessionController({
    api: createLauncherApi(client),
    runConnectionDiagnostic: () => client.runConnectionDiagnostic(),
    bridge,
    storage,
    log: (event) => events.push(event),
    timers: browserTimers,
    isOnline: () => env.online,
    isVisible: () => env.visible,
    platformName: 'Win32',
    openWindow,
  });
  controller.start();

  const service = (path: string) => calls.filter((c) => new URL(c.url).pathname === path);
  return {
    controller,
    env,
    calls,
    service,
    keyring,
    credential: () => keyring.get(credentialKey),
    invoke,
    openUrl,
    storage,
    openWindow,
    events,
    eventNames: () => events.map((e) => e.eventName),
    state: () => controller.getState(),
  };
}

/** Lets every pending timer and promise run (fake time). */
export const settle = () => vi.runAllTimersAsync();
/** Advances fake time, running what falls due. */
export const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
