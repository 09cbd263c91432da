// Requests to the service: timed attempts, failure kinds, retries with back-off, failure records
// with health probes, and the connection diagnostic offered to the user.
import type { DiagnosticEventInput } from '../diagnostics/record';
import { sleep, type OnlineCheck, type Timers } from '../effects';
import { LauncherApiError, type ApiErrorKind } from './errors';

export const DEFAULT_RETRIES = 2;
export const DEFAULT_TIMEOUT_MS = 15000;
export const BACKOFF_BASE_MS = 600;
export const PROBE_TIMEOUT_MS = 4000;
export const DIAGNOSTIC_TIMEOUT_MS = 5000;

export interface ServiceRequest {
  method?: string | undefined;
  headers?: Record<string, string> | undefined;
  /** A JSON value; sent with Content-Type application/json. */
  body?: unknown;
}

export interface RequestOptions {
  retries?: number | undefined;
  timeoutMs?: number | undefined;
  quiet?: boolean | undefined;
  forensicsSection?: string | undefined;
  forensicsEventName?: string | undefined;
  forensicsErrorCode?: string | undefined;
  attemptId?: string | undefined;
  context?: Record<string, unknown> | undefined;
}

export interface BytesResponse {
  bytes: Uint8Array;
  headers: Headers;
}

export interface ConnectionDiagnosticResult {
  online: boolean;
  reachable: boolean;
  baseUrl: string;
  probes: string[];
}

export interface ServiceClientDeps {
  baseUrl: string;
  fetch: typeof fetch;
  timers: Timers;
  isOnline: OnlineCheck;
  /** Where failure records go (the diagnostic queue); must not wait for delivery. */
  recordDiagnosticEvent: (event: DiagnosticEventInput) => void;
}

export interface ServiceClient {
  readonly baseUrl: string;
  requestServiceJson(path: string, request?: ServiceRequest, options?: RequestOptions): Promise<unknown>;
  requestServiceBytes(path: string, request?: ServiceRequest, options?: RequestOptions): Promise<BytesResponse>;
  probeServiceHealth(candidates: readonly string[]): Promise<string>;
  runConnectionDiagnostic(): Promise<ConnectionDiagnosticResult>;
}

class AttemptTimeout extends Error {
  constructor(ms: number) {
    super(`Request timed out after ${ms} ms`);
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The body's JSON object or array; anything else (empty, not JSON, a bare value) is an empty object. */
function parseJsonBody(text: string): unknown {
  if (text === '') return {};
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === 'object' && value !== null ? value : {};
  } catch {
    return {};
  }
}

function detailOf(body: unknown, status: number): string {
  return isRecord(body) && typeof body.detail === 'string' ? body.detail : `HTTP ${status}`;
}

function failureMessage(error: unknown): string {
  const text = error instanceof Error ? error.message.trim() : typeof error === 'string' ? error.trim() : '';
  return text !== '' ? text : 'network request failed';
}

/** Reads only the status; the body is let go so the connection is freed. */
function statusOf(response: Response): Promise<number> {
  response.body?.cancel().catch(() => undefined);
  return Promise.resolve(response.status);
}

function toInit(request: ServiceRequest): RequestInit {
  const headers: Record<string, string> = { ...request.headers };
  const init: RequestInit = { method: request.method ?? 'GET', headers };
  if (request.body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(request.body);
  }
  return init;
}

interface AttemptFailure {
  kind: 'timeout' | 'network';
  detail: string;
}

export function createServiceClient(deps: ServiceClientDeps): ServiceClient {
  const baseUrl = deps.baseUrl.replace(/\/+$/, '');

  /** One request aborted after `timeoutMs`; `read` consumes the body while the time-out still runs. */
  async function timed<T>(
    url: string,
    init: RequestInit,
    timeoutMs: number,
    read: (response: Response) => Promise<T>,
  ): Promise<T> {
    const controller = new AbortController();
    const timer = deps.timers.setTimeout(() => {
      controller.abort(new AttemptTimeout(timeoutMs));
    }, timeoutMs);
    try {
      const response = await deps.fetch(url, { ...init, signal: controller.signal });
      return await read(response);
    } catch (error) {
      // Whatever the aborted fetch or body read throws, the cause is the time-out.
      throw controller.signal.reason instanceof AttemptTimeout ? controller.signal.reason : error;
    } finally {
      deps.timers.clearTimeout(timer);
    }
  }

  async function attempt<T>(
    url: string,
    init: RequestInit,
    timeoutMs: number,
    read: (response: Response) => Promise<T>,
  ): Promise<{ kind: 'ok'; value: T } | AttemptFailure> {
    try {
      return { kind: 'ok', value: await timed(url, init, timeoutMs, read) };
    } catch (error) {
      if (error instanceof AttemptTimeout) return { kind: 'timeout', detail: error.message };
      return { kind: 'network', detail: failureMessage(error) };
    }
  }

  async function probeServiceHealth(candidates: readonly string[]): Promise<string> {
    const entries: string[] = [];
    for (const candidate of candidates) {
      let healthUrl: string;
      try {
        healthUrl = `${new URL(candidate).origin}/health`;
      } catch (error) {
        entries.push(`${candidate}=err(${failureMessage(error)})`);
        continue;
      }
      const outcome = await attempt(healthUrl, { method: 'GET' }, PROBE_TIMEOUT_MS, statusOf);
      entries.push(
        outcome.kind === 'ok' ? `${healthUrl}=HTTP ${outcome.value}` : `${candidate}=err(${outcome.detail})`,
      );
    }
    return entries.join(' | ');
  }

  interface Failure {
    kind: ApiErrorKind | undefined;
    detail: string;
    status: number | undefined;
  }

  /**
   * The retry loop shared by both request functions. `accept` turns a 2xx response into the
   * result; `describe` reads the detail of a failed response.
   */
  async function withRetries<T>(
    url: string,
    request: ServiceRequest,
    options: RequestOptions,
    accept: (response: Response) => Promise<T>,
    checkOnlineBetween: boolean,
  ): Promise<{ ok: true; value: T } | { ok: false; failure: Failure }> {
    if (!deps.isOnline()) throw new LauncherApiError('offline');
    const retries = Math.max(0, options.retries ?? DEFAULT_RETRIES);
    const timeoutMs = options.timeoutMs ?? DEFAULT_TIMEOUT_MS;
    const init = toInit(request);
    const failure: Failure = { kind: undefined, detail: '', status: undefined };

    for (let n = 0; n <= retries; n++) {
      const outcome = await attempt(url, init, timeoutMs, async (response) => {
        if (response.status >= 200 && response.status <= 299) {
          return { accepted: true as const, value: await accept(response) };
        }
        const text = await response.text().catch(() => '');
        return { accepted: false as const, status: response.status, body: parseJsonBody(text) };
      });
      if (outcome.kind === 'ok') {
        if (outcome.value.accepted) return { ok: true, value: outcome.value.value };
        const { status, body } = outcome.value;
        const detail = detailOf(body, status);
        failure.status = status;
        failure.detail = detail;
        if (status === 401 || status === 403) throw new LauncherApiError('auth', detail, status);
        if (status >= 400 && status <= 499) throw new LauncherApiError('client', detail, status);
        if (status >= 500) failure.kind = 'server';
      } else {
        failure.kind = outcome.kind;
        failure.detail = outcome.detail;
      }
      if (n < retries) {
        if (checkOnlineBetween && !deps.isOnline()) throw new LauncherApiError('offline');
        await sleep(deps.timers, BACKOFF_BASE_MS * 2 ** n);
      }
    }
    return { ok: false, failure };
  }

  const urlFor = (path: string) => `${baseUrl}${path}`;

  return {
    baseUrl,

    async requestServiceJson(path, request = {}, options = {}) {
      const url = urlFor(path);
      const result = await withRetries(
        url,
        request,
        options,
        async (response) => parseJsonBody(await response.text().catch(() => '')),
        true,
      );
      if (result.ok) return result.value;

      const { failure } = result;
      const kind = failure.kind ?? 'unknown';
      if (!options.quiet) {
        const probes = await probeServiceHealth([url]);
        deps.recordDiagnosticEvent({
          section: options.forensicsSection ?? 'launcher_runtime',
          eventName: options.forensicsEventName ?? 'api_request_failed',
          severity: 'error',
          errorCode: options.forensicsErrorCode ?? `API_${kind.toUpperCase()}`,
          attemptId: options.attemptId,
          message: 'Launcher API request failed',
          errorText: `URL=${url} | RAW=${failure.detail || 'unknown'} | PROBE=${probes}`,
          context: {
            path,
            base_url: baseUrl,
            tried_urls: [url],
            method: request.method ?? 'GET',
            status_code: failure.status ?? 0,
            ...options.context,
          },
        });
      }
      throw new LauncherApiError(kind, failure.detail, failure.status);
    },

    async requestServiceBytes(path, request = {}, options = {}) {
      const result = await withRetries(
        urlFor(path),
        request,
        options,
        async (response) => ({ bytes: new Uint8Array(await response.arrayBuffer()), headers: response.headers }),
        false,
      );
      if (result.ok) return result.value;
      const { failure } = result;
      throw new LauncherApiError(failure.kind ?? 'unknown', failure.detail, failure.status);
    },

    probeServiceHealth,

    async runConnectionDiagnostic() {
      if (!deps.isOnline()) {
        return { online: false, reachable: false, baseUrl, probes: ['navigator.onLine=false'] };
      }
      const healthUrl = `${baseUrl}/health`;
      const outcome = await attempt(healthUrl, { method: 'GET' }, DIAGNOSTIC_TIMEOUT_MS, statusOf);
      if (outcome.kind === 'ok') {
        const status = outcome.value;
        return { online: true, reachable: status >= 200 && status <= 299, baseUrl, probes: [`${healthUrl}=HTTP ${status}`] };
      }
      return { online: true, reachable: false, baseUrl, probes: [`${healthUrl}=err(${outcome.detail})`] };
    },
  };
}
