// Building one diagnostic record: defaults, name normalisation, redaction, actor and section rules.

export type DiagnosticSeverity = 'info' | 'warning' | 'error';
export type DiagnosticSection = 'launcher_runtime' | 'launcher_updater';

export type DiagnosticContext = Record<string, unknown>;

/** An event as its caller describes it; every field is optional. */
export interface DiagnosticEventInput {
  section?: string | undefined;
  eventName?: string | undefined;
  message?: string | undefined;
  severity?: DiagnosticSeverity | undefined;
  errorCode?: string | undefined;
  errorText?: string | undefined;
  attemptId?: string | undefined;
  actorUserId?: string | undefined;
  actorUsername?: string | undefined;
  guildId?: string | undefined;
  context?: DiagnosticContext | undefined;
}

/** The body of one ingest request. */
export interface DiagnosticRecord {
  source: 'launcher';
  section: DiagnosticSection;
  severity: string;
  error_code: string;
  message: string;
  error_text: string;
  context: DiagnosticContext;
  actor_user_id?: string;
  actor_username?: string;
  guild_id?: string;
}

const MAX_NAME = 80;
const MAX_TEXT = 2000;
const SECRET_NAME_PARTS = ['token', 'secret', 'password', 'authorization', 'cookie'];

export function normalizeEventName(name: string): string {
  return name
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9_]+/g, '_')
    .slice(0, MAX_NAME);
}

/** Drops top-level fields whose names suggest credentials and cuts long texts; nested values stay as they are. */
export function redactContext(context: DiagnosticContext): DiagnosticContext {
  const out: DiagnosticContext = {};
  for (const [rawName, value] of Object.entries(context)) {
    const name = rawName.trim();
    const lower = name.toLowerCase();
    if (name === '' || SECRET_NAME_PARTS.some((part) => lower.includes(part))) continue;
    out[name] = typeof value === 'string' && value.length > MAX_TEXT ? `${value.slice(0, MAX_TEXT)}…` : value;
  }
  return out;
}

function idText(value: unknown): string {
  if (typeof value === 'string') return value.trim();
  if (typeof value === 'number' || typeof value === 'bigint') return String(value).trim();
  return '';
}

function firstPresent(...values: unknown[]): string {
  for (const value of values) {
    const text = idText(value);
    if (text !== '') return text;
  }
  return '';
}

export function sectionFor(section: string | undefined): DiagnosticSection {
  return (section ?? 'launcher_runtime').trim().toLowerCase() === 'launcher_updater'
    ? 'launcher_updater'
    : 'launcher_runtime';
}

export function buildDiagnosticRecord(input: DiagnosticEventInput, nowIso: string): DiagnosticRecord {
  const context = redactContext({
    ...input.context,
    ts_utc: nowIso,
    event_name: normalizeEventName(input.eventName ?? ''),
  });
  if (input.attemptId) {
    context.attempt_id = input.attemptId;
    context.update_attempt_id = input.attemptId;
  }

  const record: DiagnosticRecord = {
    source: 'launcher',
    section: sectionFor(input.section),
    severity: input.severity ?? 'info',
    error_code: input.errorCode ?? '',
    message: input.message ?? 'Launcher forensic event',
    error_text: input.errorText ?? '',
    context,
  };
  const actorId = firstPresent(input.actorUserId, context.launcher_user_id, context.user_id);
  if (/^\d+$/.test(actorId) && actorId !== '0') record.actor_user_id = actorId;
  const actorName = firstPresent(input.actorUsername, context.launcher_username, context.username);
  if (actorName !== '') record.actor_username = actorName;
  const guildId = input.guildId?.trim() ?? '';
  if (guildId !== '') record.guild_id = guildId;
  return record;
}
