// The diagnostic queue: records in page memory (newest 400) mirrored to IndexedDB, delivered one by
// one, oldest first, to the service's ingest endpoint whenever the page is online.
import type { Clock, OnlineCheck, Timers } from '../effects';
import { buildDiagnosticRecord, type DiagnosticEventInput, type DiagnosticRecord } from './record';
import { LEGACY_QUEUE_KEY, type QueueStore } from './store';

export const QUEUE_LIMIT = 400;
export const INGEST_PATH = '/api/admin-logs/ingest';
export const INGEST_TIMEOUT_MS = 4000;

export interface DiagnosticQueueDeps {
  baseUrl: string;
  fetch: typeof fetch;
  store: QueueStore;
  /** Where an older launcher kept its queue; undefined when local storage is unavailable. */
  legacyStorage: Pick<Storage, 'getItem' | 'removeItem'> | undefined;
  isOnline: OnlineCheck;
  /** Installs a listener for the web view's "online" event. */
  onOnline: (listener: () => void) => void;
  clock: Clock;
  timers: Timers;
}

export interface DiagnosticQueue {
  /** Builds and queues a record and triggers delivery; never waits and never throws. */
  record(input: DiagnosticEventInput): void;
  /** Page start: installs the "online" listener and, when online, delivers the queue. */
  start(): void;
  /** One delivery pass (or the one already running). */
  deliver(): Promise<void>;
  /** The records waiting for delivery, oldest first. */
  records(): readonly DiagnosticRecord[];
  /** Resolves once no delivery pass and no store write is in progress. */
  idle(): Promise<void>;
}

function isRecordObject(value: unknown): value is DiagnosticRecord {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function createDiagnosticQueue(deps: DiagnosticQueueDeps): DiagnosticQueue {
  const ingestUrl = `${deps.baseUrl.replace(/\/+$/, '')}${INGEST_PATH}`;
  const queue: DiagnosticRecord[] = [];
  let loaded: Promise<void> | undefined;
  let writing: Promise<void> | undefined;
  let writeAgain = false;
  let pass: Promise<void> | undefined;
  let listening = false;

  const trim = () => {
    if (queue.length > QUEUE_LIMIT) queue.splice(0, queue.length - QUEUE_LIMIT);
  };

  function readLegacy(): DiagnosticRecord[] {
    try {
      const text = deps.legacyStorage?.getItem(LEGACY_QUEUE_KEY);
      deps.legacyStorage?.removeItem(LEGACY_QUEUE_KEY);
      if (!text) return [];
      const list: unknown = JSON.parse(text);
      return Array.isArray(list) ? list.filter(isRecordObject) : [];
    } catch {
      return [];
    }
  }

  // Records of earlier page lives go before this life's, so the queue stays oldest first and
  // the 400-record limit drops the oldest.
  async function load(): Promise<void> {
    const earlier = readLegacy();
    for (const payload of await deps.store.readAll()) {
      if (isRecordObject(payload)) earlier.push(payload);
    }
    queue.unshift(...earlier);
    trim();
    void persist();
  }

  const ensureLoaded = () => (loaded ??= load());

  // Writes are serialised and each writes the queue as it is when it starts; no write happens
  // before the stored rows of the previous page life have been read.
  function persist(): Promise<void> {
    writeAgain = true;
    writing ??= (async () => {
      await ensureLoaded();
      while (writeAgain) {
        writeAgain = false;
        await deps.store.replaceAll(queue.slice());
      }
      writing = undefined;
    })();
    return writing;
  }

  async function send(record: DiagnosticRecord): Promise<boolean> {
    const controller = new AbortController();
    const timer = deps.timers.setTimeout(() => {
      controller.abort();
    }, INGEST_TIMEOUT_MS);
    try {
      const response = await deps.fetch(ingestUrl, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(record),
        // Lets the last records of a closing page still reach the service.
        keepalive: true,
        signal: controller.signal,
      });
      return response.ok;
    } catch {
      return false;
    } finally {
      deps.timers.clearTimeout(timer);
    }
  }

  async function runPass(): Promise<void> {
    await ensureLoaded();
    if (queue.length === 0) return;
    for (let next = queue[0]; next; next = queue[0]) {
      if (!(await send(next))) break;
      // The limit may already have pushed it out while it was on its way.
      const index = queue.indexOf(next);
      if (index >= 0) queue.splice(index, 1);
    }
    await persist();
  }

  function deliver(): Promise<void> {
    if (pass) return pass;
    if (!deps.isOnline()) return Promise.resolve();
    pass = runPass().finally(() => {
      pass = undefined;
    });
    return pass;
  }

  function listen(): void {
    if (listening) return;
    listening = true;
    deps.onOnline(() => void deliver());
  }

  return {
    record(input) {
      try {
        queue.push(buildDiagnosticRecord(input, new Date(deps.clock()).toISOString()));
        trim();
        void persist();
        listen();
        if (deps.isOnline()) void deliver();
      } catch (error) {
        // Recording is best effort and must never break the caller.
        console.error('Diagnostic event could not be recorded:', error);
      }
    },
    start() {
      listen();
      if (deps.isOnline()) void deliver();
    },
    deliver,
    records: () => queue.slice(),
    async idle() {
      while (pass ?? writing) {
        await pass;
        await writing;
      }
    },
  };
}
