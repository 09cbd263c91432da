// Service records as they are on the wire (snake_case kept). Fields the page does not read are left out.

export interface TokenPair {
  access_token: string;
  refresh_token: string;
}

export interface DeviceStartRecord {
  device_code: string;
  user_code: string;
  verification_uri_complete: string;
  /** Seconds between polls. */
  interval?: number | undefined;
  expires_at?: string | undefined;
}

export interface DevicePollResponse {
  status?: string | undefined;
  tokens?: Partial<TokenPair> | null | undefined;
}

export interface RefreshResponse {
  tokens?: Partial<TokenPair> | null | undefined;
}

export interface LauncherUser {
  /** The Discord user id, as digits. */
  id: string;
  username: string;
  avatar_url?: string | null | undefined;
}

/** The signed-in user's profile (`me`). */
export interface LauncherMe {
  user: LauncherUser;
  get_started_passed?: boolean | undefined;
  laptop_ignore?: boolean | undefined;
}

/** The heartbeat's `scripts` object; its entries belong to the script catalogue. */
export interface ScriptCatalogue {
  scripts?: unknown[] | undefined;
  [key: string]: unknown;
}

export interface UpdateRelease {
  version?: string | undefined;
  mandatory?: boolean | undefined;
  notes?: string | null | undefined;
  download_url?: string | undefined;
  signature?: string | undefined;
  sha256?: string | undefined;
  file_size?: number | undefined;
  published_at?: string | undefined;
}

export interface UpdateRecord {
  has_update?: boolean | undefined;
  mandatory?: boolean | undefined;
  current_version?: string | undefined;
  latest?: UpdateRelease | null | undefined;
}

export interface HeartbeatResponse {
  me?: LauncherMe | null | undefined;
  scripts?: ScriptCatalogue | null | undefined;
  update?: UpdateRecord | null | undefined;
}

export interface GetStartedResponse {
  get_started_passed?: unknown;
}

/** The metrics fields the hardware sync reads (the whole record comes from the native side). */
export interface HardwareMetrics {
  cpu_name?: string | null | undefined;
  gpu_name?: string | null | undefined;
  ram_total_gb?: number | null | undefined;
}

export type ScriptVariant = 'apply' | 'revert';

export interface RunResultReport {
  delivery_id: string;
  status: 'success' | 'failed';
  variant: ScriptVariant;
  duration_ms: number;
  exit_code: number | null;
  launcher_version: string;
  timed_out: boolean;
  success_marker_seen: boolean;
  diagnostic_code: string;
  error_text: string;
  started_at: string;
  finished_at: string;
  stdout_tail: string;
  stderr_tail: string;
  review_reason?: string;
}

export interface RunProgressReport {
  delivery_id: string;
  variant: ScriptVariant;
  duration_ms: number;
  sequence: number;
  phase: string;
  stdout_tail: string;
  stderr_tail: string;
}
