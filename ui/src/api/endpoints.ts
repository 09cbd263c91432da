// One helper per service endpoint, each with its retries, time-out and failure-record settings.
import { PLATFORM_ID, releaseChannelFor } from './channel';
import type { BytesResponse, ServiceClient } from './client';
import { LauncherApiError } from './errors';
import type {
  DevicePollResponse,
  DeviceStartRecord,
  GetStartedResponse,
  HardwareMetrics,
  HeartbeatResponse,
  RefreshResponse,
  RunProgressReport,
  RunResultReport,
  ScriptVariant,
  UpdateRecord,
} from './types';

export const SCRIPT_SECURITY = 'ed25519-v1';

const bearer = (accessToken: string) => ({ Authorization: `Bearer ${accessToken}` });

function versionQuery(launcherVersion: string): string {
  return new URLSearchParams({
    channel: releaseChannelFor(launcherVersion),
    platform: PLATFORM_ID,
    current_version: launcherVersion,
  }).toString();
}

const scriptPath = (scriptId: string, rest: string) => `/api/launcher/scripts/${encodeURIComponent(scriptId)}/${rest}`;

export type LauncherApi = ReturnType<typeof createLauncherApi>;

export function createLauncherApi(client: ServiceClient) {
  return {
    async startDeviceAuth(deviceName: string): Promise<DeviceStartRecord> {
      return (await client.requestServiceJson(
        '/api/launcher/auth/device/start',
        { method: 'POST', body: { device_name: deviceName, platform: PLATFORM_ID } },
        {
          retries: 2,
          timeoutMs: 15000,
          forensicsSection: 'launcher_auth',
          forensicsEventName: 'auth_device_start_failed',
          forensicsErrorCode: 'AUTH_DEVICE_START_FAILED',
          context: { platform: PLATFORM_ID },
        },
      )) as DeviceStartRecord;
    },

    async pollDeviceAuth(deviceCode: string): Promise<DevicePollResponse> {
      return (await client.requestServiceJson(
        '/api/launcher/auth/device/poll',
        { method: 'POST', body: { device_code: deviceCode } },
        { retries: 0, timeoutMs: 10000, quiet: true, forensicsSection: 'launcher_auth', context: { flow: 'poll' } },
      )) as DevicePollResponse;
    },

    async refreshTokens(refreshToken: string, deviceName: string): Promise<RefreshResponse> {
      return (await client.requestServiceJson(
        '/api/launcher/auth/refresh',
        { method: 'POST', body: { refresh_token: refreshToken, device_name: deviceName, platform: PLATFORM_ID } },
        {
          retries: 3,
          timeoutMs: 15000,
          forensicsSection: 'launcher_auth',
          forensicsEventName: 'auth_refresh_failed',
          forensicsErrorCode: 'AUTH_REFRESH_FAILED',
          context: { platform: PLATFORM_ID },
        },
      )) as RefreshResponse;
    },

    /** Revokes the session on the service; every failure is ignored. */
    async logout(refreshToken: string): Promise<void> {
      try {
        await client.requestServiceJson(
          '/api/launcher/auth/logout',
          { method: 'POST', body: { refresh_token: refreshToken } },
          { retries: 0, timeoutMs: 8000, quiet: true },
        );
      } catch {
        // The local sign-out does not depend on the service hearing about it.
      }
    },

    async heartbeat(accessToken: string, launcherVersion: string): Promise<HeartbeatResponse> {
      return (await client.requestServiceJson(
        `/api/launcher/heartbeat?${versionQuery(launcherVersion)}`,
        { method: 'GET', headers: bearer(accessToken) },
        {
          retries: 1,
          timeoutMs: 12000,
          quiet: true,
          forensicsEventName: 'api_launcher_heartbeat_failed',
          forensicsErrorCode: 'API_HEARTBEAT_FAILED',
        },
      )) as HeartbeatResponse;
    },

    async hardwareSync(accessToken: string, metrics: HardwareMetrics, launcherVersion: string): Promise<void> {
      const ram = metrics.ram_total_gb;
      await client.requestServiceJson(
        '/api/launcher/hardware-sync',
        {
          method: 'POST',
          headers: bearer(accessToken),
          body: {
            cpu: (metrics.cpu_name ?? '').trim(),
            gpu: (metrics.gpu_name ?? '').trim(),
            ram_gb: typeof ram === 'number' && Number.isFinite(ram) ? Math.round(ram) : 0,
            launcher_version: launcherVersion.trim(),
          },
        },
        {
          retries: 1,
          timeoutMs: 10000,
          quiet: true,
          forensicsEventName: 'api_launcher_hardware_sync_failed',
          forensicsErrorCode: 'API_HARDWARE_SYNC_FAILED',
        },
      );
    },

    async confirmGetStarted(accessToken: string): Promise<GetStartedResponse> {
      return (await client.requestServiceJson(
        '/api/launcher/me/get-started',
        { method: 'PATCH', headers: bearer(accessToken), body: { passed: true } },
        {
          retries: 1,
          timeoutMs: 10000,
          forensicsEventName: 'api_launcher_get_started_failed',
          forensicsErrorCode: 'API_GET_STARTED_FAILED',
        },
      )) as GetStartedResponse;
    },

    async downloadScript(
      accessToken: string,
      scriptId: string,
      variant: ScriptVariant,
      launcherVersion: string,
    ): Promise<BytesResponse> {
      if (scriptId.trim() === '') throw new LauncherApiError('client', 'Invalid script ID.');
      return client.requestServiceBytes(
        `${scriptPath(scriptId, 'download')}?variant=${encodeURIComponent(variant)}`,
        {
          method: 'GET',
          headers: {
            ...bearer(accessToken),
            'X-Launcher-Version': launcherVersion.trim(),
            'X-Launcher-Script-Security': SCRIPT_SECURITY,
          },
        },
        { retries: 1, timeoutMs: 20000 },
      );
    },

    /** Skipped without a request when the script id or delivery id is empty. */
    async postRunResult(accessToken: string, scriptId: string, report: RunResultReport): Promise<void> {
      if (scriptId.trim() === '' || report.delivery_id.trim() === '') return;
      await client.requestServiceJson(
        scriptPath(scriptId, 'run-result'),
        { method: 'POST', headers: bearer(accessToken), body: report },
        {
          retries: 1,
          timeoutMs: 10000,
          quiet: true,
          forensicsEventName: 'api_script_run_result_failed',
          forensicsErrorCode: 'API_SCRIPT_RUN_RESULT_FAILED',
        },
      );
    },

    /** Skipped without a request when an id is empty or the sequence is not a finite number. */
    async postRunProgress(accessToken: string, scriptId: string, report: RunProgressReport): Promise<void> {
      if (scriptId.trim() === '' || report.delivery_id.trim() === '' || !Number.isFinite(report.sequence)) return;
      await client.requestServiceJson(
        scriptPath(scriptId, 'run-progress'),
        { method: 'POST', headers: bearer(accessToken), body: report },
        {
          retries: 1,
          timeoutMs: 10000,
          quiet: true,
          forensicsEventName: 'api_script_run_progress_failed',
          forensicsErrorCode: 'API_SCRIPT_RUN_PROGRESS_FAILED',
        },
      );
    },

    async latestUpdate(accessToken: string, launcherVersion: string): Promise<UpdateRecord> {
      return (await client.requestServiceJson(
        `/api/launcher/updates/latest?${versionQuery(launcherVersion)}`,
        { method: 'GET', headers: bearer(accessToken) },
        {
          retries: 1,
          timeoutMs: 10000,
          forensicsEventName: 'api_updates_latest_failed',
          forensicsErrorCode: 'API_UPDATES_FAILED',
          context: {
            platform: PLATFORM_ID,
            current_version: launcherVersion,
            channel: releaseChannelFor(launcherVersion),
          },
        },
      )) as UpdateRecord;
    },
  };
}
