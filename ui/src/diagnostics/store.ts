// The queue's persistent copy: IndexedDB "vlx_forensics_db_v1", store "queue", one row per record.
// Every failure here is swallowed; the queue then lives in page memory only.
import type { DiagnosticRecord } from './record';

export const QUEUE_DB_NAME = 'vlx_forensics_db_v1';
export const QUEUE_DB_VERSION = 1;
export const QUEUE_STORE = 'queue';
export const LEGACY_QUEUE_KEY = 'vlx_forensics_queue_v1';

export interface QueueStore {
  /** Payloads of every stored row, in key order; empty on any failure. */
  readAll(): Promise<unknown[]>;
  /** Replaces every row with the given records in one transaction; failures are ignored. */
  replaceAll(records: readonly DiagnosticRecord[]): Promise<void>;
}

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => {
      resolve(req.result);
    };
    req.onerror = () => {
      reject(req.error ?? new Error('IndexedDB request failed'));
    };
  });
}

function openDatabase(factory: IDBFactory): Promise<IDBDatabase | null> {
  return new Promise((resolve) => {
    let req: IDBOpenDBRequest;
    try {
      req = factory.open(QUEUE_DB_NAME, QUEUE_DB_VERSION);
    } catch {
      resolve(null);
      return;
    }
    req.onupgradeneeded = () => {
      const db = req.result;
      if (!db.objectStoreNames.contains(QUEUE_STORE)) {
        db.createObjectStore(QUEUE_STORE, { keyPath: 'id', autoIncrement: true });
      }
    };
    req.onsuccess = () => {
      resolve(req.result);
    };
    req.onerror = () => {
      resolve(null);
    };
    req.onblocked = () => {
      resolve(null);
    };
  });
}

function transactionDone(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => {
      resolve();
    };
    tx.onerror = () => {
      reject(tx.error ?? new Error('IndexedDB transaction failed'));
    };
    tx.onabort = () => {
      reject(tx.error ?? new Error('IndexedDB transaction aborted'));
    };
  });
}

/** A store over the given IndexedDB factory (undefined when the web view has none); opened once, lazily. */
export function createQueueStore(factory: IDBFactory | undefined): QueueStore {
  let opened: Promise<IDBDatabase | null> | undefined;
  const database = () => (opened ??= factory ? openDatabase(factory) : Promise.resolve(null));

  return {
    async readAll() {
      try {
        const db = await database();
        if (!db) return [];
        const rows = await request(db.transaction(QUEUE_STORE, 'readonly').objectStore(QUEUE_STORE).getAll());
        return rows.map((row: unknown) =>
          typeof row === 'object' && row !== null ? (row as { payload?: unknown }).payload : undefined,
        );
      } catch {
        return [];
      }
    },
    async replaceAll(records) {
      try {
        const db = await database();
        if (!db) return;
        const tx = db.transaction(QUEUE_STORE, 'readwrite');
        const done = transactionDone(tx);
        done.catch(() => undefined);
        try {
          const store = tx.objectStore(QUEUE_STORE);
          store.clear();
          for (const payload of records) store.add({ payload });
        } catch (error) {
          // A record that cannot be stored must not leave the clear committed on its own.
          tx.abort();
          throw error;
        }
        await done;
      } catch {
        // Memory-only from here on for this write; the next write tries again.
      }
    },
  };
}
