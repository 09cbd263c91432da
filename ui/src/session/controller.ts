// Who is signed in: session restore at start, device sign-in with polling, the heartbeat with its
// token refresh, sign-out, the connection diagnostic, and the credential entry in the secret store.
import { isAuthFailure, isTransientKind, LauncherApiError } from '../api/errors';
import type { ConnectionDiagnosticResult } from '../api/client';
import type { LauncherApi } from '../api/endpoints';
import type {
  DeviceStartRecord,
  HardwareMetrics,
  LauncherMe,
  ScriptCatalogue,
  TokenPair,
  UpdateRecord,
} from '../api/types';
import type { LauncherFacts, LogLauncherEvent } from '../diagnostics/launcherEvents';
import { errorText, type OnlineCheck, type TimerHandle, type Timers } from '../effects';
import { describeFailure, type PageError } from './describeFailure';
import { SESSION_EVENTS, type SessionEventKey } from './events';
import { isLauncherMe, readProfileCache, removeProfileCache, writeProfileCache, type ProfileStorage } from './profileCache';
import { texts } from './texts';

export type SessionPhase = 'boot' | 'signed_out' | 'polling' | 'signed_in' | 'reconnect';

export interface SessionState {
  phase: SessionPhase;
  me: LauncherMe | null;
  catalogue: ScriptCatalogue | null;
  catalogueError: string;
  update: UpdateRecord | null;
  deviceStart: DeviceStartRecord | null;
  error: PageError | null;
  busy: boolean;
  offline: boolean;
  diagnosticShown: boolean;
  diagnostic: ConnectionDiagnosticResult | null;
  launcherVersion: string;
  confirmingGetStarted: boolean;
}

/** The native calls this Part makes; rejections carry the native error string. */
export interface SessionBridge {
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  appVersion(): Promise<string>;
  openUrl(url: string): Promise<void>;
}

/** What the update flow does when the session starts or ends; no-ops until it is wired. */
export interface UpdaterHooks {
  /** A silent update check at start, not awaited. */
  checkSilently(): void;
  /** The service's view of the latest release (absent: no update). */
  applyUpdateInfo(update: UpdateRecord | null): void;
  /** Close any held update package and go back to "idle" with an empty hint. */
  reset(): void;
  /** Current updater state for diagnostic events. */
  state(): string;
}

export interface SessionDeps {
  api: LauncherApi;
  runConnectionDiagnostic: () => Promise<ConnectionDiagnosticResult>;
  bridge: SessionBridge;
  /** Local storage for the profile cache; undefined when the web view refuses it. */
  storage: ProfileStorage | undefined;
  log: LogLauncherEvent;
  timers: Timers;
  isOnline: OnlineCheck;
  /** Whether the document is visible (its visibility is not "hidden"). */
  isVisible: () => boolean;
  /** The web view's platform string, for the device name. */
  platformName: string;
  /** window.open; used when the platform opener fails. */
  openWindow: (url: string, target: string, features: string) => unknown;
  updater?: UpdaterHooks | undefined;
}

export const CREDENTIAL = { service: 'veltora', account: 'veltora-launcher' } as const;
export const HEARTBEAT_PERIOD_MS = 60000;
export const MAX_TRANSIENT_POLL_FAILURES = 6;

const noUpdater: UpdaterHooks = {
  checkSilently: () => undefined,
  applyUpdateInfo: () => undefined,
  reset: () => undefined,
  state: () => 'idle',
};

interface LogDetails {
  failure?: unknown;
  errorText?: string;
  message?: string;
  severity?: 'info' | 'warning' | 'error';
  errorCode?: string;
  context?: Record<string, unknown>;
}

function tokensOf(value: { tokens?: Partial<TokenPair> | null | undefined }): TokenPair | null {
  const tokens = value.tokens;
  if (!tokens || typeof tokens.access_token !== 'string' || typeof tokens.refresh_token !== 'string') return null;
  if (tokens.access_token === '' || tokens.refresh_token === '') return null;
  return { access_token: tokens.access_token, refresh_token: tokens.refresh_token };
}

export class SessionController {
  private state: SessionState;
  private readonly listeners = new Set<() => void>();
  private readonly updater: UpdaterHooks;
  private accessToken = '';
  private refreshToken = '';
  private visible: boolean;
  /** Timers run only between start() and stop(). */
  private running = false;

  private booting: Promise<void> | undefined;
  private pollTimer: TimerHandle | undefined;
  private polledRecord: DeviceStartRecord | null = null;
  private pollInFlight = false;
  private transientPollFailures = 0;
  private heartbeatTimer: TimerHandle | undefined;
  private heartbeatKey = '';
  private heartbeatRunning = false;

  constructor(private readonly deps: SessionDeps) {
    this.updater = deps.updater ?? noUpdater;
    this.visible = deps.isVisible();
    this.state = {
      phase: 'boot',
      me: readProfileCache(deps.storage),
      catalogue: null,
      catalogueError: '',
      update: null,
      deviceStart: null,
      error: null,
      busy: false,
      offline: !deps.isOnline(),
      diagnosticShown: false,
      diagnostic: null,
      launcherVersion: '0.0.0',
      confirmingGetStarted: false,
    };
  }

  // ---- state for views ----

  getState = (): SessionState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** Read at the moment of each call, so a refreshed token is used at once. */
  getAccessToken = (): string => this.accessToken;

  getUserId = (): string => this.state.me?.user.id ?? '';

  /** The launcher facts that diagnostic events carry. */
  facts = (): Partial<LauncherFacts> => ({
    appVersion: this.state.launcherVersion,
    userId: this.state.me?.user.id ?? '',
    username: this.state.me?.user.username ?? '',
    releaseVersionSeen: this.state.update?.latest?.version ?? '',
    mandatory: this.state.update?.mandatory === true,
    selfUpdateState: this.updater.state(),
  });

  get deviceName(): string {
    return `Veltora Launcher (${this.deps.platformName.trim() || 'Windows'})`;
  }

  private set(patch: Partial<SessionState>): void {
    const previous = this.state;
    this.state = { ...previous, ...patch };
    if (this.state.me && this.state.me !== previous.me) writeProfileCache(this.deps.storage, this.state.me);
    this.reschedule();
    for (const listener of [...this.listeners]) listener();
  }

  private log(key: SessionEventKey, details: LogDetails = {}): void {
    const entry: { eventName: string; section: string; severity: string; message: string; errorCode?: string; fallback?: string } =
      SESSION_EVENTS[key];
    const text =
      details.errorText ?? ('failure' in details || entry.fallback ? errorText(details.failure, entry.fallback ?? '') : undefined);
    try {
      this.deps.log({
        section: entry.section,
        eventName: entry.eventName,
        message: details.message ?? entry.message,
        severity: details.severity ?? (entry.severity as 'info' | 'warning' | 'error'),
        errorCode: details.errorCode ?? entry.errorCode,
        errorText: text,
        context: details.context,
      });
    } catch {
      // Logging never changes what the session does.
    }
  }

  // ---- credential store ----

  private async readSavedToken(): Promise<string> {
    try {
      const secret = await this.deps.bridge.invoke<unknown>('keyring_get_secret', { ...CREDENTIAL });
      return typeof secret === 'string' ? secret.trim() : '';
    } catch {
      // An unavailable store counts as no saved session.
      return '';
    }
  }

  /**
   * A store that cannot save leaves the session working until the launcher closes: the refresh
   * token the service just rotated is spent, so failing the sign-in would lose the session anyway.
   */
  private async saveRefreshToken(refreshToken: string): Promise<void> {
    try {
      await this.deps.bridge.invoke('keyring_set_secret', { ...CREDENTIAL, secret: refreshToken });
    } catch (failure) {
      this.log('credential_save_failed', { failure });
    }
  }

  private async deleteSavedToken(): Promise<void> {
    try {
      await this.deps.bridge.invoke('keyring_delete_secret', { ...CREDENTIAL });
    } catch {
      // Ignored: the next start then finds a token the service refuses, and signs out again.
    }
  }

  private holdTokens(tokens: TokenPair): void {
    this.accessToken = tokens.access_token;
    this.refreshToken = tokens.refresh_token;
    this.reschedule();
  }

  /** Exchanges a refresh token; an answer without both tokens is a failure. */
  private async exchange(refreshToken: string): Promise<TokenPair> {
    const tokens = tokensOf(await this.deps.api.refreshTokens(refreshToken, this.deviceName));
    if (!tokens) throw new LauncherApiError('unknown', 'The service answered the token refresh without tokens.');
    await this.saveRefreshToken(tokens.refresh_token);
    this.holdTokens(tokens);
    return tokens;
  }

  /** Everything a sign-out forgets (the phase and page error are set by the caller). */
  private async clearSession(): Promise<void> {
    this.accessToken = '';
    this.refreshToken = '';
    await this.deleteSavedToken();
    removeProfileCache(this.deps.storage);
    try {
      this.updater.reset();
    } catch {
      // The update flow's own failure must not keep the user signed in.
    }
    this.set({ me: null, update: null, catalogue: null, catalogueError: '', deviceStart: null });
  }

  // ---- boot ----

  /** Restores the saved session; a second call while one runs joins it. */
  bootSession = (): Promise<void> => {
    this.booting ??= this.boot().finally(() => {
      this.booting = undefined;
    });
    return this.booting;
  };

  private async boot(): Promise<void> {
    try {
      this.set({ error: null, phase: 'boot' });
      this.log('boot_started');
      try {
        const version = await this.deps.bridge.appVersion();
        if (typeof version === 'string' && version.trim() !== '') this.set({ launcherVersion: version.trim() });
      } catch {
        // Keep the version read before.
      }
      try {
        this.updater.checkSilently();
      } catch {
        // The update check reports its own failures.
      }
      const saved = await this.readSavedToken();
      if (saved === '') {
        this.set({ phase: 'signed_out' });
        this.log('boot_no_session');
        return;
      }
      this.log('auth_refresh_started');
      try {
        const tokens = await this.exchange(saved);
        this.set({ phase: 'signed_in' });
        await this.runHeartbeat(tokens.access_token, true);
        this.startBackgroundSyncs('boot');
        this.log('boot_signed_in');
      } catch (failure) {
        await this.startFailed(failure);
      }
    } catch (failure) {
      this.set({ phase: 'signed_out', error: { message: describeFailure(failure).message, transient: true } });
      this.log('boot_failed', { failure });
    }
  }

  /** A refused token deletes the saved session; anything else keeps it for a reconnect. */
  private async startFailed(failure: unknown): Promise<void> {
    if (isAuthFailure(failure)) {
      await this.clearSession();
      this.set({ phase: 'signed_out', error: { message: texts.sessionExpired, transient: false } });
      this.log('auth_refresh_failed_boot', { failure });
      return;
    }
    this.set({ phase: 'reconnect', error: { message: describeFailure(failure).message, transient: true } });
    this.log('boot_reconnect_required', { failure });
  }

  private startBackgroundSyncs(reason: 'boot' | 'signin'): void {
    void this.syncHardware(reason);
    void this.warmRestorePoints(reason);
  }

  // ---- sign-in ----

  startSignIn = async (): Promise<void> => {
    this.set({ error: null, busy: true });
    this.log('signin_started');
    try {
      const record = await this.deps.api.startDeviceAuth(this.deviceName);
      this.set({ deviceStart: record, phase: 'polling' });
      this.log('signin_polling_started', { context: { expires_at: record.expires_at, interval: record.interval } });
      await this.openExternalUrl(record.verification_uri_complete).catch(() => undefined);
    } catch (failure) {
      this.set({ error: describeFailure(failure), phase: 'signed_out', deviceStart: null });
      this.log('signin_failed', { failure });
    } finally {
      this.set({ busy: false });
    }
  };

  private pollPeriod(record: DeviceStartRecord): number {
    const interval = typeof record.interval === 'number' && Number.isFinite(record.interval) ? record.interval : 2;
    return Math.max(1000, interval * 1000);
  }

  private pollingEnded(record: DeviceStartRecord): boolean {
    return !this.running || this.state.phase !== 'polling' || this.state.deviceStart !== record;
  }

  private endSignIn(error: PageError): void {
    this.set({ error, phase: 'signed_out', deviceStart: null });
  }

  // A tick is skipped while the previous poll is still out: an approved code is answered only
  // once, so a second poll racing the first would see the code as unknown.
  private async poll(): Promise<void> {
    const record = this.state.deviceStart;
    if (!record || this.pollInFlight || this.pollingEnded(record)) return;
    this.pollInFlight = true;
    try {
      let answer;
      try {
        answer = await this.deps.api.pollDeviceAuth(record.device_code);
      } catch (failure) {
        if (!this.pollingEnded(record)) this.pollFailed(failure);
        return;
      }
      if (this.pollingEnded(record)) return;
      this.transientPollFailures = 0;
      const status = typeof answer.status === 'string' ? answer.status : 'pending';
      if (status === 'pending') return;
      if (status !== 'approved') {
        this.endSignIn({ message: texts.loginEnded(status), transient: false });
        this.log('auth_poll_failed_status', {
          message: SESSION_EVENTS.auth_poll_failed_status.message.replace('{status}', status),
          errorText: status,
        });
        return;
      }
      const tokens = tokensOf(answer);
      if (!tokens) {
        this.endSignIn({ message: texts.approvedWithoutTokens, transient: false });
        this.log('auth_poll_failed_no_token');
        return;
      }
      await this.completeSignIn(tokens);
    } finally {
      this.pollInFlight = false;
    }
  }

  private pollFailed(failure: unknown): void {
    const kind = failure instanceof LauncherApiError ? failure.kind : '';
    if (isTransientKind(kind)) {
      this.transientPollFailures += 1;
      const consecutive = this.transientPollFailures;
      if (consecutive < MAX_TRANSIENT_POLL_FAILURES) return;
      this.endSignIn({ message: describeFailure(failure).message, transient: true });
      this.log('auth_poll_failed_repeated', { failure, context: { consecutive_fails: consecutive } });
      return;
    }
    this.endSignIn({ message: describeFailure(failure).message, transient: false });
    this.log('auth_poll_failed_other', { failure });
  }

  private async completeSignIn(tokens: TokenPair): Promise<void> {
    await this.saveRefreshToken(tokens.refresh_token);
    this.holdTokens(tokens);
    this.set({ phase: 'signed_in', deviceStart: null, error: null });
    try {
      await this.runHeartbeat(tokens.access_token, true);
    } catch (failure) {
      // The first heartbeat failing is handled as at start: the saved session waits for a reconnect.
      await this.startFailed(failure);
      return;
    }
    this.startBackgroundSyncs('signin');
    this.log('signin_success');
  }

  // ---- heartbeat ----

  /** One heartbeat: `me`, the catalogue and, when asked, update information. Failures are raised. */
  runHeartbeat = async (accessToken: string, includeUpdate: boolean): Promise<void> => {
    const answer = await this.deps.api.heartbeat(accessToken, this.state.launcherVersion);
    // A sign-out or a newer token made while the call was out wins over its answer.
    if (accessToken !== this.accessToken) return;
    const patch: Partial<SessionState> = {
      me: isLauncherMe(answer.me) ? answer.me : null,
      catalogue: answer.scripts ?? null,
      catalogueError: '',
    };
    if (includeUpdate) {
      patch.update = answer.update ?? null;
      try {
        this.updater.applyUpdateInfo(patch.update);
      } catch {
        // The update flow reports its own failures.
      }
    }
    this.set(patch);
  };

  // A method, not a narrowed field read: the phase can change while a call is out.
  private signedIn(): boolean {
    return this.state.phase === 'signed_in';
  }

  private async periodicHeartbeat(): Promise<void> {
    if (this.heartbeatRunning || this.accessToken === '') return;
    // One tick at a time: two refreshes racing would spend the same refresh token twice.
    this.heartbeatRunning = true;
    try {
      try {
        await this.runHeartbeat(this.accessToken, false);
        return;
      } catch (failure) {
        this.log('api_launcher_heartbeat_failed', { failure });
        if (!isAuthFailure(failure) || !this.signedIn()) return;
      }
      try {
        const tokens = await this.exchange(this.refreshToken);
        await this.runHeartbeat(tokens.access_token, false);
        this.log('auth_refresh_success');
      } catch (failure) {
        if (!isAuthFailure(failure) || !this.signedIn()) return;
        await this.clearSession();
        this.set({ phase: 'signed_out', error: { message: texts.sessionExpired, transient: false } });
        this.log('auth_refresh_failed_periodic', { failure });
      }
    } finally {
      this.heartbeatRunning = false;
    }
  }

  /** Called after every finished script run: one heartbeat without update information. */
  afterScriptRun = async (): Promise<void> => {
    if (this.accessToken === '') return;
    try {
      await this.runHeartbeat(this.accessToken, false);
    } catch (failure) {
      this.log('api_launcher_heartbeat_failed', { failure });
    }
  };

  refreshData = async (): Promise<void> => {
    if (this.accessToken === '') return;
    this.set({ error: null, busy: true });
    try {
      await this.runHeartbeat(this.accessToken, true);
    } catch (failure) {
      this.set({ error: describeFailure(failure) });
      this.log('manual_refresh_failed', { failure });
    } finally {
      this.set({ busy: false });
    }
  };

  // ---- background syncs ----

  private async syncHardware(reason: 'boot' | 'signin'): Promise<void> {
    try {
      const metrics = await this.deps.bridge.invoke<HardwareMetrics>('launcher_get_system_metrics');
      await this.deps.api.hardwareSync(this.accessToken, metrics, this.state.launcherVersion);
      this.log('launcher_hardware_sync_completed', { context: { reason } });
    } catch (failure) {
      this.log('launcher_hardware_sync_failed', { failure, context: { reason } });
    }
  }

  private async warmRestorePoints(reason: 'boot' | 'signin'): Promise<void> {
    try {
      const answer = await this.deps.bridge.invoke<{ restore_points?: unknown } | null>('launcher_get_restore_points');
      const list = answer?.restore_points;
      this.log('restore_points_refreshed', {
        context: { reason, restore_point_count: Array.isArray(list) ? list.length : 0 },
      });
    } catch (failure) {
      this.log('restore_points_refresh_failed', { failure, context: { reason } });
    }
  }

  // ---- get started ----

  confirmGetStarted = async (): Promise<void> => {
    if (this.accessToken === '' || this.state.confirmingGetStarted) return;
    this.set({ confirmingGetStarted: true });
    try {
      const answer = await this.deps.api.confirmGetStarted(this.accessToken);
      const me = this.state.me;
      if (me) this.set({ me: { ...me, get_started_passed: Boolean(answer.get_started_passed) } });
    } catch (failure) {
      const message = failure instanceof Error && failure.message !== '' ? failure.message : texts.getStartedFailed;
      this.set({ error: { message, transient: false } });
    } finally {
      this.set({ confirmingGetStarted: false });
    }
  };

  // ---- sign-out ----

  signOut = async (): Promise<void> => {
    this.set({ error: null, busy: true });
    this.log('signout_started');
    if (this.refreshToken !== '') void this.deps.api.logout(this.refreshToken);
    await this.clearSession();
    this.set({ phase: 'signed_out', busy: false });
    this.log('signout_completed');
  };

  forceSignOut = async (): Promise<void> => {
    await this.clearSession();
    this.set({ phase: 'signed_out', error: null });
    this.log('reconnect_force_signout');
  };

  // ---- connection diagnostic and network ----

  runDiagnostic = async (): Promise<void> => {
    this.set({ diagnosticShown: true, diagnostic: null });
    this.log('connection_diagnostic_started');
    try {
      const result = await this.deps.runConnectionDiagnostic();
      this.set({ diagnostic: result });
      this.log('connection_diagnostic_result', {
        severity: result.reachable ? 'info' : 'warning',
        errorCode: result.reachable ? '' : 'DIAGNOSTIC_UNREACHABLE',
        context: { reachable: result.reachable, probes: result.probes },
      });
    } catch (failure) {
      this.set({
        diagnostic: { online: this.deps.isOnline(), reachable: false, baseUrl: '', probes: [texts.diagnosticFailed] },
      });
      this.log('connection_diagnostic_failed', { failure });
    }
  };

  networkOnline = (): void => {
    this.set({ offline: false });
    this.log('network_online');
    if (this.state.phase === 'reconnect') void this.bootSession();
  };

  networkOffline = (): void => {
    this.set({ offline: true });
    this.log('network_offline');
  };

  setVisible = (visible: boolean): void => {
    this.visible = visible;
    this.reschedule();
  };

  // ---- links ----

  /** Opens a web link in the user's browser: the platform opener, else a new browser window. */
  openExternalUrl = async (url: string): Promise<void> => {
    const target = url.trim();
    if (target === '') throw new Error(texts.targetUrlEmpty);
    let scheme = '';
    try {
      scheme = new URL(target).protocol;
    } catch {
      // Not a URL at all: refused below.
    }
    // Links can come from the service; anything but a web page could start a local program.
    if (scheme !== 'https:' && scheme !== 'http:') throw new Error(texts.targetUrlNotWeb);
    try {
      await this.deps.bridge.openUrl(target);
      return;
    } catch {
      // Fall back to the web view's own window.
    }
    try {
      // With "noopener" window.open answers null even when the window opened, so only a throw is a refusal.
      this.deps.openWindow(target, '_blank', 'noopener,noreferrer');
    } catch {
      throw new Error(texts.browserOpenFailed);
    }
  };

  /** For link buttons: a failure to open becomes the page error. */
  openLink = async (url: string): Promise<void> => {
    try {
      await this.openExternalUrl(url);
    } catch (failure) {
      const message = failure instanceof Error && failure.message !== '' ? failure.message : texts.pageOpenFailed;
      this.set({ error: { message, transient: false } });
    }
  };

  // ---- timers ----

  private reschedule(): void {
    if (!this.running) return;
    const { timers } = this.deps;

    const record = this.state.phase === 'polling' && this.state.deviceStart?.device_code ? this.state.deviceStart : null;
    if (record !== this.polledRecord) {
      if (this.pollTimer !== undefined) timers.clearInterval(this.pollTimer);
      this.pollTimer = undefined;
      this.polledRecord = record;
      this.transientPollFailures = 0;
      if (record) this.pollTimer = timers.setInterval(() => void this.poll(), this.pollPeriod(record));
    }

    const active = this.state.phase === 'signed_in' && this.accessToken !== '' && this.visible;
    const key = `${this.state.phase}\n${this.accessToken}\n${String(this.visible)}`;
    if (key !== this.heartbeatKey) {
      this.heartbeatKey = key;
      if (this.heartbeatTimer !== undefined) timers.clearInterval(this.heartbeatTimer);
      this.heartbeatTimer = active
        ? timers.setInterval(() => void this.periodicHeartbeat(), HEARTBEAT_PERIOD_MS)
        : undefined;
    }
  }

  /** Arms the polling and heartbeat timers that the current state calls for. */
  start = (): void => {
    this.running = true;
    this.reschedule();
  };

  /** Stops every timer; start() arms them again. */
  stop = (): void => {
    if (this.pollTimer !== undefined) this.deps.timers.clearInterval(this.pollTimer);
    if (this.heartbeatTimer !== undefined) this.deps.timers.clearInterval(this.heartbeatTimer);
    this.pollTimer = undefined;
    this.heartbeatTimer = undefined;
    this.polledRecord = null;
    this.heartbeatKey = '';
    this.running = false;
  };
}
