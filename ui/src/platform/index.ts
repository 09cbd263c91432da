// The page's one way to the native half. Every call resolves to its value or
// rejects with the native side's error string: a plain string, never an Error.
import { createPlatform, type Platform } from './plugins';
import { selectTransport, type BridgeWindow } from './select';

export { failureText, type BridgeError } from './envelope';
export {
  createPlatform,
  UPDATER_PROGRESS_EVENT,
  type DownloadEvent,
  type Platform,
  type UpdatePackage,
  type UpdaterRequest,
} from './plugins';
export type { Transport } from './transport';

let current: Platform | undefined;

/** Chooses the transport; runs once, at the first call or from the page's entry. */
export function startPlatform(win: BridgeWindow = window): Platform {
  current ??= createPlatform(selectTransport(win));
  return current;
}

export const invoke = <T>(command: string, args?: Record<string, unknown>): Promise<T> =>
  startPlatform().invoke<T>(command, args);
// eslint-disable-next-line @typescript-eslint/no-unnecessary-type-parameters -- the caller names the payload type
export const listen = <T>(event: string, handler: (payload: T) => void): (() => void) =>
  startPlatform().listen(event, handler);
export const appVersion = () => startPlatform().appVersion();
export const minimizeWindow = () => startPlatform().minimizeWindow();
export const closeWindow = () => startPlatform().closeWindow();
export const startDragging = () => startPlatform().startDragging();
export const openUrl = (url: string) => startPlatform().openUrl(url);
export const relaunch = () => startPlatform().relaunch();
export const checkForUpdate: Platform['checkForUpdate'] = (request) => startPlatform().checkForUpdate(request);
export const downloadAndInstall: Platform['downloadAndInstall'] = (rid, request, onEvent) =>
  startPlatform().downloadAndInstall(rid, request, onEvent);
export const closeUpdate = (rid: number) => startPlatform().closeUpdate(rid);
