// The page's one diagnostic queue and launcher logger, wired to the web view's own facilities.
import { settings } from 'virtual:veltora-settings';
import { browserOnline, browserTimers, systemClock } from '../effects';
import { createLauncherLogger, type LauncherFacts, type LauncherEventInput } from './launcherEvents';
import { createDiagnosticQueue, type DiagnosticQueue } from './queue';
import type { DiagnosticEventInput } from './record';
import { createQueueStore } from './store';

export { newAttemptId } from './launcherEvents';
export type { AttemptLogEntry, LauncherEventInput, LauncherFacts, LogLauncherEvent } from './launcherEvents';
export type { DiagnosticEventInput, DiagnosticRecord, DiagnosticSeverity } from './record';

function localStorageOrUndefined(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

let queue: DiagnosticQueue | undefined;

function pageQueue(): DiagnosticQueue {
  queue ??= createDiagnosticQueue({
    baseUrl: settings.serviceBaseUrl,
    fetch: (input, init) => globalThis.fetch(input, init),
    store: createQueueStore(globalThis.indexedDB),
    legacyStorage: localStorageOrUndefined(),
    isOnline: browserOnline,
    onOnline: (listener) => {
      globalThis.addEventListener('online', listener);
    },
    clock: systemClock,
    timers: browserTimers,
  });
  return queue;
}

let factsSource: () => Partial<LauncherFacts> = () => ({});

/** Lets the session and frame say who is signed in, which page shows and the update state. */
export function setLauncherFactsSource(source: () => Partial<LauncherFacts>): void {
  factsSource = source;
}

const logger = createLauncherLogger({
  record: (input) => {
    pageQueue().record(input);
  },
  facts: () => ({
    appVersion: '0.0.0',
    page: 'home',
    baseUrl: settings.serviceBaseUrl,
    userId: '',
    username: '',
    guildId: settings.guildId,
    releaseVersionSeen: '',
    mandatory: false,
    selfUpdateState: 'idle',
    ...factsSource(),
  }),
  isOnline: browserOnline,
  clock: systemClock,
});

export function recordDiagnosticEvent(input: DiagnosticEventInput): void {
  pageQueue().record(input);
}

export function logLauncherEvent(event: LauncherEventInput): void {
  logger.logLauncherEvent(event);
}

export function startDiagnosticQueue(): void {
  pageQueue().start();
}

export function attemptLogFor(attemptId: string) {
  return logger.attemptLog(attemptId);
}
