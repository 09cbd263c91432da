// Shell facilities the page uses without one of the native commands, as
// `plugin:<name>|<op>` commands over the same bridge.
import type { EventHandler } from './events';
import type { Transport } from './transport';

/** Native event that carries download progress of `plugin:updater|download_and_install`. */
export const UPDATER_PROGRESS_EVENT = 'updater-download-progress';

/** An update package found by the shell's updater; `rid` names it in later calls. */
export interface UpdatePackage {
  rid: number;
  version: string;
  current_version: string;
  date: string | null;
  body: string | null;
  /** The update manifest as the service sent it. */
  raw_json: Record<string, unknown>;
}

export interface UpdaterRequest {
  /** Extra request headers for the manifest and installer downloads. */
  headers: Record<string, string>;
  /** Time-out of the manifest request in milliseconds. */
  timeoutMs?: number;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** Wire form of UPDATER_PROGRESS_EVENT's payload (snake_case, like every native record). */
interface DownloadProgressPayload {
  rid?: unknown;
  event?: unknown;
  content_length?: unknown;
  chunk_length?: unknown;
}

function toDownloadEvent(payload: DownloadProgressPayload): DownloadEvent | null {
  if (payload.event === 'Started') {
    const length = payload.content_length;
    return { event: 'Started', data: typeof length === 'number' ? { contentLength: length } : {} };
  }
  if (payload.event === 'Progress' && typeof payload.chunk_length === 'number') {
    return { event: 'Progress', data: { chunkLength: payload.chunk_length } };
  }
  if (payload.event === 'Finished') return { event: 'Finished' };
  return null;
}

export interface Platform {
  /** Resolves to the command's result; rejects with the native error string (a plain string). */
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  /** Subscribes to a native event; the returned function ends that subscription. */
  // eslint-disable-next-line @typescript-eslint/no-unnecessary-type-parameters -- the caller names the payload type
  listen<T>(event: string, handler: (payload: T) => void): () => void;
  appVersion(): Promise<string>;
  minimizeWindow(): Promise<void>;
  closeWindow(): Promise<void>;
  startDragging(): Promise<void>;
  openUrl(url: string): Promise<void>;
  relaunch(): Promise<void>;
  checkForUpdate(request: UpdaterRequest): Promise<UpdatePackage | null>;
  downloadAndInstall(
    rid: number,
    request: UpdaterRequest,
    onEvent: (event: DownloadEvent) => void,
  ): Promise<void>;
  closeUpdate(rid: number): Promise<void>;
}

export function createPlatform(transport: Transport): Platform {
  // The native side is trusted to answer with the declared shape.
  const invoke = <T>(command: string, args: Record<string, unknown> = {}) =>
    transport.invoke(command, args) as Promise<T>;
  const call = async (command: string, args?: Record<string, unknown>) => {
    await invoke<null>(command, args);
  };
  // eslint-disable-next-line @typescript-eslint/no-unnecessary-type-parameters -- as Platform.listen
  const listen = <T>(event: string, handler: (payload: T) => void) =>
    transport.listen(event, handler as EventHandler);

  return {
    invoke,
    listen,
    appVersion: () => invoke<string>('plugin:app|version'),
    minimizeWindow: () => call('plugin:window|minimize'),
    closeWindow: () => call('plugin:window|close'),
    startDragging: () => call('plugin:window|start_dragging'),
    openUrl: (url) => call('plugin:opener|open_url', { url }),
    relaunch: () => call('plugin:process|relaunch'),
    checkForUpdate: ({ headers, timeoutMs }) =>
      invoke<UpdatePackage | null>('plugin:updater|check', { headers, timeoutMs: timeoutMs ?? null }),
    async downloadAndInstall(rid, { headers }, onEvent) {
      const unlisten = listen<DownloadProgressPayload | null>(UPDATER_PROGRESS_EVENT, (payload) => {
        if (payload?.rid !== rid) return;
        const event = toDownloadEvent(payload);
        if (event) onEvent(event);
      });
      try {
        await call('plugin:updater|download_and_install', { rid, headers });
      } finally {
        unlisten();
      }
    },
    closeUpdate: (rid) => call('plugin:updater|close', { rid }),
  };
}
