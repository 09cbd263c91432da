// Launcher events: the event as a page Part describes it, plus the fixed launcher facts, and the
// per-attempt logs the update flow offers for support.
import type { Clock, OnlineCheck } from '../effects';
import type { DiagnosticContext, DiagnosticEventInput, DiagnosticSeverity } from './record';

export const ATTEMPT_LOG_LIMIT = 120;

/** What the launcher knows about itself at the moment of an event. */
export interface LauncherFacts {
  appVersion: string;
  page: string;
  baseUrl: string;
  userId: string;
  username: string;
  guildId: string;
  releaseVersionSeen: string;
  mandatory: boolean;
  selfUpdateState: string;
}

export interface LauncherEventInput {
  section?: string | undefined;
  eventName: string;
  message?: string | undefined;
  severity?: DiagnosticSeverity | undefined;
  errorCode?: string | undefined;
  errorText?: string | undefined;
  attemptId?: string | undefined;
  context?: DiagnosticContext | undefined;
}

export interface AttemptLogEntry {
  ts_utc: string;
  event_name: string;
  context: DiagnosticContext;
}

export type LogLauncherEvent = (event: LauncherEventInput) => void;

export interface LauncherLoggerDeps {
  record: (input: DiagnosticEventInput) => void;
  facts: () => LauncherFacts;
  isOnline: OnlineCheck;
  clock: Clock;
}

export interface LauncherLogger {
  logLauncherEvent: LogLauncherEvent;
  /** The events of one update attempt, oldest first (the newest 120). */
  attemptLog(attemptId: string): readonly AttemptLogEntry[];
}

export function createLauncherLogger(deps: LauncherLoggerDeps): LauncherLogger {
  const attemptLogs = new Map<string, AttemptLogEntry[]>();

  function launcherContext(): DiagnosticContext {
    const facts = deps.facts();
    return {
      app_version: facts.appVersion,
      platform: 'windows-x64',
      page: facts.page,
      online: deps.isOnline(),
      base_url: facts.baseUrl,
      launcher_user_id: facts.userId,
      launcher_username: facts.username,
      guild_id: facts.guildId,
      release_version_seen: facts.releaseVersionSeen,
      mandatory_flag: facts.mandatory,
      self_update_state: facts.selfUpdateState,
    };
  }

  function logLauncherEvent(event: LauncherEventInput): void {
    let context: DiagnosticContext;
    try {
      context = { ...launcherContext(), ...event.context };
    } catch {
      context = { ...event.context };
    }
    if (event.attemptId) {
      context.update_attempt_id = event.attemptId;
      context.event_name = event.eventName;
      const log = attemptLogs.get(event.attemptId) ?? [];
      log.push({ ts_utc: new Date(deps.clock()).toISOString(), event_name: event.eventName, context });
      if (log.length > ATTEMPT_LOG_LIMIT) log.splice(0, log.length - ATTEMPT_LOG_LIMIT);
      attemptLogs.set(event.attemptId, log);
    }
    deps.record({
      section: event.section,
      eventName: event.eventName,
      message: event.message,
      severity: event.severity ?? 'info',
      errorCode: event.errorCode,
      errorText: event.errorText,
      attemptId: event.attemptId,
      context,
      actorUserId: typeof context.launcher_user_id === 'string' ? context.launcher_user_id : undefined,
      actorUsername: typeof context.launcher_username === 'string' ? context.launcher_username : undefined,
    });
  }

  return {
    logLauncherEvent,
    attemptLog: (attemptId) => attemptLogs.get(attemptId)?.slice() ?? [],
  };
}

export interface AttemptIdSources {
  crypto?: Pick<Crypto, 'randomUUID'> | undefined;
  clock: Clock;
  random: () => number;
}

/** A random UUID when the web view offers one, else "att-<time base 36>-<8 random base-36 characters>". */
export function newAttemptId(
  sources: AttemptIdSources = { crypto: globalThis.crypto, clock: Date.now, random: Math.random },
): string {
  try {
    if (typeof sources.crypto?.randomUUID === 'function') return sources.crypto.randomUUID();
  } catch {
    // Not a secure context: fall through to the time-based form.
  }
  let suffix = '';
  for (let i = 0; i < 8; i++) suffix += Math.floor(sources.random() * 36).toString(36);
  return `att-${sources.clock().toString(36)}-${suffix}`;
}
