// The page's service client and session, wired to the web view and the native bridge.
import { settings } from 'virtual:veltora-settings';
import { createLauncherApi, createServiceClient, type LauncherApi, type ServiceClient } from '../api';
import { logLauncherEvent, recordDiagnosticEvent, setLauncherFactsSource } from '../diagnostics';
import { browserOnline, browserTimers } from '../effects';
import { SessionController, type SessionBridge } from './controller';

export interface PageServices {
  client: ServiceClient;
  api: LauncherApi;
  session: SessionController;
}

function localStorageOrUndefined(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

export function createPageServices(bridge: SessionBridge): PageServices {
  const client = createServiceClient({
    baseUrl: settings.serviceBaseUrl,
    fetch: (input, init) => globalThis.fetch(input, init),
    timers: browserTimers,
    isOnline: browserOnline,
    recordDiagnosticEvent,
  });
  const api = createLauncherApi(client);
  const session = new SessionController({
    api,
    runConnectionDiagnostic: () => client.runConnectionDiagnostic(),
    bridge,
    storage: localStorageOrUndefined(),
    log: logLauncherEvent,
    timers: browserTimers,
    isOnline: browserOnline,
    isVisible: () => document.visibilityState !== 'hidden',
    // The web view's platform string names the machine type in the device name.
    // eslint-disable-next-line @typescript-eslint/no-deprecated
    platformName: navigator.platform,
    openWindow: (url, target, features) => window.open(url, target, features),
  });
  setLauncherFactsSource(session.facts);
  return { client, api, session };
}
