import { IDBFactory } from 'fake-indexeddb';
import { describe, expect, it, vi } from 'vitest';
import { browserTimers } from '../../src/effects';
import { createLauncherLogger, newAttemptId, type LauncherFacts } from '../../src/diagnostics/launcherEvents';
import { createDiagnosticQueue } from '../../src/diagnostics/queue';
import type { DiagnosticRecord } from '../../src/diagnostics/record';
import { createQueueStore, LEGACY_QUEUE_KEY } from '../../src/diagnostics/store';
import { fakeFetch, json, networkFailure, type Reply } from '../support/fakeFetch';

const BASE = 'http://svc.test';
const INGEST = `${BASE}/api/admin-logs/ingest`;

class MemoryStorage {
  readonly items = new Map<string, string>();
  getItem = (key: string) => this.items.get(key) ?? null;
  setItem = (key: string, value: string) => void this.items.set(key, value);
  removeItem = (key: string) => void this.items.delete(key);
}

/** One page life: a queue over the given (shared across lives) IndexedDB and local storage. */
function pageLife(
  options: { idb: IDBFactory; storage?: MemoryStorage; online?: () => boolean; reply: (body: unknown) => Reply },
) {
  const { fetch, calls } = fakeFetch((call) => options.reply(call.body));
  const onlineListeners: (() => void)[] = [];
  const queue = createDiagnosticQueue({
    baseUrl: `${BASE}/`,
    fetch,
    store: createQueueStore(options.idb),
    legacyStorage: options.storage,
    isOnline: options.online ?? (() => true),
    onOnline: (listener) => onlineListeners.push(listener),
    clock: () => Date.parse('2026-07-01T10:00:00Z'),
    timers: browserTimers,
  });
  const goOnline = () => {
    for (const listener of onlineListeners) listener();
  };
  return { queue, calls, goOnline, onlineListeners };
}

const stored = async (idb: IDBFactory) => (await createQueueStore(idb).readAll()) as DiagnosticRecord[];
const names = (records: readonly unknown[]) => records.map((r) => (r as DiagnosticRecord).context.event_name);

describe('diagnostic queue', () => {
  it('keeps the newest 400 of 450 events in memory and in IndexedDB and delivers them after a restart', async () => {
    const idb = new IDBFactory();
    const first = pageLife({ idb, reply: () => networkFailure('refused') });
    for (let i = 0; i < 450; i++) first.queue.record({ eventName: `e${i}` });
    await first.queue.idle();

    const expected = Array.from({ length: 400 }, (_, i) => `e${i + 50}`);
    expect(names(first.queue.records())).toEqual(expected);
    expect(names(await stored(idb))).toEqual(expected);

    // The next start begins offline and records before any delivery pass has loaded the store.
    let online = false;
    const second = pageLife({ idb, online: () => online, reply: () => json({ ok: true }) });
    second.queue.start();
    second.queue.record({ eventName: 'boot_started' });
    await second.queue.idle();
    expect(second.calls).toEqual([]);
    expect(names(await stored(idb))).toEqual([...expected.slice(1), 'boot_started']);

    online = true;
    second.goOnline();
    await second.queue.idle();
    expect(names(second.calls.map((c) => c.body))).toEqual([...expected.slice(1), 'boot_started']);
    expect(second.calls.every((c) => c.url === INGEST && c.method === 'POST' && c.keepalive)).toBe(true);
    expect(second.calls[0]?.headers).toEqual({ 'content-type': 'application/json' });
    expect(second.queue.records()).toEqual([]);
    expect(await stored(idb)).toEqual([]);
  });

  it('delivers a record left under the older local-storage key and removes the key', async () => {
    const storage = new MemoryStorage();
    const legacy = { source: 'launcher', section: 'launcher_runtime', message: 'old', context: { event_name: 'legacy' } };
    storage.setItem(LEGACY_QUEUE_KEY, JSON.stringify([legacy, 'not a record', null]));
    const life = pageLife({ idb: new IDBFactory(), storage, reply: () => json({}) });
    life.queue.start();
    await life.queue.idle();
    expect(life.calls.map((c) => c.body)).toEqual([legacy]);
    expect(storage.items.has(LEGACY_QUEUE_KEY)).toBe(false);
  });

  it('stops at the first refused record, keeps it and the later ones, and sends them on the next trigger', async () => {
    const idb = new IDBFactory();
    let status = 400;
    const life = pageLife({ idb, online: () => true, reply: () => json({}, status) });
    life.queue.record({ eventName: 'a' });
    life.queue.record({ eventName: 'b' });
    await life.queue.idle();
    expect(life.calls).toHaveLength(1);
    expect(names(life.queue.records())).toEqual(['a', 'b']);

    status = 200;
    life.goOnline();
    await life.queue.idle();
    expect(names(life.calls.slice(1).map((c) => c.body))).toEqual(['a', 'b']);
  });

  it('runs one delivery pass at a time; records queued meanwhile go with that pass', async () => {
    const replies: ((response: Response) => void)[] = [];
    const fetch = vi.fn(() => new Promise<Response>((resolve) => replies.push(resolve)));
    const queue = createDiagnosticQueue({
      baseUrl: BASE,
      fetch,
      store: createQueueStore(undefined),
      legacyStorage: undefined,
      isOnline: () => true,
      onOnline: () => undefined,
      clock: Date.now,
      timers: browserTimers,
    });
    queue.record({ eventName: 'a' });
    queue.record({ eventName: 'b' });
    queue.start();
    await vi.waitFor(() => {
      expect(replies).toHaveLength(1);
    });
    queue.record({ eventName: 'c' });
    for (let sent = 0; sent < 3; sent++) {
      await vi.waitFor(() => {
        expect(replies).toHaveLength(sent + 1);
      });
      replies[sent]?.(json({}));
    }
    await queue.idle();
    expect(fetch).toHaveBeenCalledTimes(3);
    expect(queue.records()).toEqual([]);
  });

  it('gives up on a hanging delivery after 4000 ms and keeps the record', async () => {
    vi.useFakeTimers();
    try {
      const life = pageLife({ idb: undefined as unknown as IDBFactory, reply: () => 'hang' });
      life.queue.record({ eventName: 'slow' });
      await vi.advanceTimersByTimeAsync(4000);
      await life.queue.idle();
      expect(names(life.queue.records())).toEqual(['slow']);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('launcher events', () => {
  const facts: LauncherFacts = {
    appVersion: '0.1.62',
    page: 'home',
    baseUrl: BASE,
    userId: '1234',
    username: 'ana',
    guildId: '',
    releaseVersionSeen: '0.1.63',
    mandatory: true,
    selfUpdateState: 'available',
  };

  it('adds the launcher facts under the event context and names the actor', () => {
    const record = vi.fn();
    const { logLauncherEvent } = createLauncherLogger({ record, facts: () => facts, isOnline: () => false, clock: Date.now });
    logLauncherEvent({ eventName: 'boot_started', message: 'Launcher boot started.', context: { page: 'statistics' } });
    expect(record).toHaveBeenCalledWith({
      section: undefined,
      eventName: 'boot_started',
      message: 'Launcher boot started.',
      severity: 'info',
      errorCode: undefined,
      errorText: undefined,
      attemptId: undefined,
      actorUserId: '1234',
      actorUsername: 'ana',
      context: {
        app_version: '0.1.62',
        platform: 'windows-x64',
        page: 'statistics',
        online: false,
        base_url: BASE,
        launcher_user_id: '1234',
        launcher_username: 'ana',
        guild_id: '',
        release_version_seen: '0.1.63',
        mandatory_flag: true,
        self_update_state: 'available',
      },
    });
  });

  it('keeps the newest 120 events of an attempt', () => {
    const logger = createLauncherLogger({ record: () => undefined, facts: () => facts, isOnline: () => true, clock: () => 0 });
    for (let i = 0; i < 130; i++) logger.logLauncherEvent({ eventName: `Step ${i}`, attemptId: 'att-1' });
    logger.logLauncherEvent({ eventName: 'other', attemptId: 'att-2' });
    const log = logger.attemptLog('att-1');
    expect(log).toHaveLength(120);
    expect(log[0]).toMatchObject({
      ts_utc: '1970-01-01T00:00:00.000Z',
      event_name: 'Step 10',
      context: { update_attempt_id: 'att-1', event_name: 'Step 10', app_version: '0.1.62' },
    });
    expect(logger.attemptLog('none')).toEqual([]);
  });

  it('makes attempt ids from the web view UUID, else from the time and eight random characters', () => {
    expect(newAttemptId({ crypto: { randomUUID: () => '1-2-3-4-5' }, clock: () => 0, random: () => 0 })).toBe('1-2-3-4-5');
    expect(newAttemptId({ crypto: undefined, clock: () => 36 ** 3, random: () => 0.5 })).toBe('att-1000-iiiiiiii');
  });
});
