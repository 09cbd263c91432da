// The diagnostic events of sign-in and session. Section "launcher_auth" is sent as
// "launcher_runtime" by the queue; it is kept here as the event's own section.
import type { DiagnosticSeverity } from '../diagnostics/record';

interface SessionEventEntry {
  eventName: string;
  section: 'launcher_runtime' | 'launcher_auth';
  severity: DiagnosticSeverity;
  errorCode?: string;
  message: string;
  /** Error text when the failure is not an error object (or there is no failure). */
  fallback?: string;
}

const runtime = 'launcher_runtime';
const auth = 'launcher_auth';

export const SESSION_EVENTS = {
  boot_started: { eventName: 'boot_started', section: runtime, severity: 'info', message: 'Launcher boot started.' },
  boot_no_session: {
    eventName: 'boot_no_session',
    section: runtime,
    severity: 'info',
    message: 'Launcher boot completed with no saved session.',
  },
  auth_refresh_started: {
    eventName: 'auth_refresh_started',
    section: auth,
    severity: 'info',
    message: 'Refresh token exchange started.',
  },
  boot_signed_in: {
    eventName: 'boot_signed_in',
    section: runtime,
    severity: 'info',
    message: 'Launcher boot completed with signed-in session.',
  },
  auth_refresh_failed_boot: {
    eventName: 'auth_refresh_failed',
    section: auth,
    severity: 'warning',
    errorCode: 'AUTH_REFRESH_FAILED',
    message: 'Refresh token rejected during boot.',
    fallback: 'auth refresh failed',
  },
  boot_reconnect_required: {
    eventName: 'boot_reconnect_required',
    section: runtime,
    severity: 'warning',
    errorCode: 'BOOT_RECONNECT',
    message: 'Launcher boot failed, entering reconnect state.',
    fallback: 'boot reconnect required',
  },
  boot_failed: {
    eventName: 'boot_failed',
    section: runtime,
    severity: 'error',
    errorCode: 'BOOT_FAILED',
    message: 'Launcher boot failed unexpectedly.',
    fallback: 'unknown boot failure',
  },
  signin_started: { eventName: 'signin_started', section: auth, severity: 'info', message: 'Discord sign-in flow started.' },
  signin_polling_started: {
    eventName: 'signin_polling_started',
    section: auth,
    severity: 'info',
    message: 'Device auth started; polling active.',
  },
  signin_failed: {
    eventName: 'signin_failed',
    section: auth,
    severity: 'error',
    errorCode: 'SIGNIN_START_FAILED',
    message: 'Discord sign-in flow failed to start.',
    fallback: 'signin start failed',
  },
  auth_poll_failed_status: {
    eventName: 'auth_poll_failed',
    section: auth,
    severity: 'warning',
    errorCode: 'AUTH_POLL_FAILED',
    message: 'Device auth polling ended with status: {status}',
  },
  auth_poll_failed_no_token: {
    eventName: 'auth_poll_failed',
    section: auth,
    severity: 'error',
    errorCode: 'AUTH_POLL_FAILED',
    message: 'Device auth approved without token payload.',
    fallback: 'approved_without_tokens',
  },
  auth_poll_failed_repeated: {
    eventName: 'auth_poll_failed',
    section: auth,
    severity: 'error',
    errorCode: 'AUTH_POLL_FAILED',
    message: 'Device auth polling failed repeatedly.',
    fallback: 'transient polling failure',
  },
  auth_poll_failed_other: {
    eventName: 'auth_poll_failed',
    section: auth,
    severity: 'error',
    errorCode: 'AUTH_POLL_FAILED',
    message: 'Device auth polling failed.',
    fallback: 'polling failure',
  },
  signin_success: {
    eventName: 'signin_success',
    section: auth,
    severity: 'info',
    message: 'Discord sign-in completed successfully.',
  },
  api_launcher_heartbeat_failed: {
    eventName: 'api_launcher_heartbeat_failed',
    section: runtime,
    severity: 'warning',
    errorCode: 'API_HEARTBEAT_FAILED',
    message: 'Periodic launcher heartbeat failed.',
    fallback: 'heartbeat failed',
  },
  auth_refresh_success: {
    eventName: 'auth_refresh_success',
    section: auth,
    severity: 'info',
    message: 'Periodic token refresh succeeded after auth failure.',
  },
  auth_refresh_failed_periodic: {
    eventName: 'auth_refresh_failed',
    section: auth,
    severity: 'error',
    errorCode: 'AUTH_REFRESH_FAILED',
    message: 'Periodic token refresh failed; user signed out.',
    fallback: 'refresh failed',
  },
  manual_refresh_failed: {
    eventName: 'manual_refresh_failed',
    section: runtime,
    severity: 'error',
    errorCode: 'MANUAL_REFRESH_FAILED',
    message: 'Manual launcher refresh failed.',
    fallback: 'manual refresh failed',
  },
  signout_started: { eventName: 'signout_started', section: auth, severity: 'info', message: 'User initiated launcher sign-out.' },
  signout_completed: { eventName: 'signout_completed', section: auth, severity: 'info', message: 'Launcher sign-out completed.' },
  reconnect_force_signout: {
    eventName: 'reconnect_force_signout',
    section: auth,
    severity: 'warning',
    message: 'User forced sign-out from reconnect screen.',
  },
  connection_diagnostic_started: {
    eventName: 'connection_diagnostic_started',
    section: runtime,
    severity: 'info',
    message: 'User started connection diagnostic.',
  },
  connection_diagnostic_result: {
    eventName: 'connection_diagnostic_result',
    section: runtime,
    severity: 'info',
    message: 'Connection diagnostic completed.',
  },
  connection_diagnostic_failed: {
    eventName: 'connection_diagnostic_failed',
    section: runtime,
    severity: 'error',
    errorCode: 'DIAGNOSTIC_FAILED',
    message: 'Connection diagnostic failed to run.',
  },
  network_online: { eventName: 'network_online', section: runtime, severity: 'info', message: 'Network connectivity restored.' },
  network_offline: {
    eventName: 'network_offline',
    section: runtime,
    severity: 'warning',
    errorCode: 'NETWORK_OFFLINE',
    message: 'Launcher detected offline state.',
  },
  launcher_hardware_sync_completed: {
    eventName: 'launcher_hardware_sync_completed',
    section: runtime,
    severity: 'info',
    message: 'Launcher hardware profile sync completed.',
  },
  launcher_hardware_sync_failed: {
    eventName: 'launcher_hardware_sync_failed',
    section: runtime,
    severity: 'warning',
    errorCode: 'HARDWARE_SYNC_FAILED',
    message: 'Launcher hardware profile sync failed.',
    fallback: 'hardware sync failed',
  },
  restore_points_refreshed: {
    eventName: 'restore_points_refreshed',
    section: runtime,
    severity: 'info',
    message: 'Restore point list refreshed.',
  },
  restore_points_refresh_failed: {
    eventName: 'restore_points_refresh_failed',
    section: runtime,
    severity: 'warning',
    errorCode: 'RESTORE_POINTS_REFRESH_FAILED',
    message: 'Restore point list refresh failed.',
    fallback: 'restore point refresh failed',
  },
  credential_save_failed: {
    eventName: 'auth_credential_save_failed',
    section: auth,
    severity: 'warning',
    errorCode: 'CREDENTIAL_SAVE_FAILED',
    message: 'Refresh token could not be saved; the session lasts until the launcher closes.',
    fallback: 'credential save failed',
  },
} as const satisfies Record<string, SessionEventEntry>;

export type SessionEventKey = keyof typeof SESSION_EVENTS;
