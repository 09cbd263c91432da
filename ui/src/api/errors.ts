// The one error type of every service call: a kind, a fixed user-facing text and the last HTTP status.

export type ApiErrorKind = 'offline' | 'network' | 'timeout' | 'server' | 'client' | 'auth' | 'unknown';

const FIXED_TEXTS: Partial<Record<ApiErrorKind, string>> = {
  offline: 'You appear to be offline. Check your internet connection and try again.',
  network:
    "Couldn't reach the Veltora server. Please check your internet connection, firewall, or try again in a moment.",
  timeout: 'The server is taking too long to respond. Please try again.',
  auth: 'Your session expired. Please sign in again.',
  server: 'The Veltora server is temporarily unavailable. Please try again shortly.',
};

const CLIENT_DEFAULT = "Something about this request wasn't accepted by the server.";
const UNKNOWN_DEFAULT = 'Something went wrong. Please try again.';

/** The user-facing text of a kind; the raw detail stands in only for "client" and "unknown". */
export function friendlyApiMessage(kind: string, detail?: string): string {
  const fixed = FIXED_TEXTS[kind as ApiErrorKind];
  if (fixed) return fixed;
  const raw = detail?.trim() ?? '';
  if (raw !== '') return raw;
  return kind === 'client' ? CLIENT_DEFAULT : UNKNOWN_DEFAULT;
}

const TRANSIENT: ReadonlySet<string> = new Set(['network', 'timeout', 'offline', 'server']);

/** Kinds for which the user is offered a retry or a connection test. */
export function isTransientKind(kind: string): boolean {
  return TRANSIENT.has(kind);
}

export class LauncherApiError extends Error {
  override readonly name = 'LauncherApiError';
  readonly kind: ApiErrorKind;
  readonly friendly: string;
  readonly status: number | undefined;

  constructor(kind: ApiErrorKind, detail?: string, status?: number) {
    const friendly = friendlyApiMessage(kind, detail);
    const raw = detail?.trim() ?? '';
    super(raw !== '' ? raw : friendly);
    this.kind = kind;
    this.friendly = friendly;
    this.status = status;
  }

  get transient(): boolean {
    return isTransientKind(this.kind);
  }
}

export function isLauncherApiError(value: unknown): value is LauncherApiError {
  return value instanceof LauncherApiError;
}

export function isAuthFailure(value: unknown): boolean {
  return value instanceof LauncherApiError && value.kind === 'auth';
}
