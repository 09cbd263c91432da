// Everything the dev service remembers, in memory only: the user, the catalogue, the update record,
// sign-in state (device codes, sessions, tokens), issued deliveries, what it received and the
// injected faults. Tokens and device codes are kept only as SHA-256 hashes.
import { createHash, randomBytes, randomInt } from "node:crypto";
import { defaultCatalog, type CatalogScript } from "./catalog.js";
import { HttpError, type JsonObject } from "./http.js";
import type { Flavor } from "./scriptBodies.js";

export interface ServiceOptions {
  flavor: Flavor;
  autoApprove: boolean;
  accessTtlSeconds: number;
  refreshTtlSeconds: number;
  deviceTtlSeconds: number;
  deviceIntervalSeconds: number;
  /** Milliseconds since 1970; tests hand in a fake. */
  now: () => number;
}

export interface MeRecord {
  user: { id: string; username: string; avatar_url: string };
  get_started_passed: boolean;
  laptop_ignore: boolean;
}

export type DeviceStatus = "pending" | "approved" | "denied";

export interface DeviceAuthorization {
  codeHash: string;
  userCode: string;
  status: DeviceStatus;
  deviceName: string;
  platform: string;
  createdAt: number;
  expiresAt: number;
  polls: number;
}

interface Session {
  id: string;
  userId: string;
  deviceName: string;
  revoked: boolean;
}

interface AccessGrant {
  sessionId: string;
  expiresAt: number;
}

interface RefreshGrant {
  sessionId: string;
  expiresAt: number;
  used: boolean;
}

export interface Caller {
  userId: string;
  sessionId: string;
}

export interface TokenPair {
  access_token: string;
  refresh_token: string;
  token_type: "Bearer";
  expires_in: number;
}

export interface DeliveryRecord {
  delivery_id: string;
  script_id: string;
  variant: string;
  user_id: string;
  sha256: string;
  issued_at: string;
  expires_at: string;
  launcher_version: string;
}

export interface ReceivedItem {
  received_at: string;
  user_id: string | null;
  script_id?: string;
  body: JsonObject;
}

export const kReceivedKinds = [
  "run_results",
  "run_progress",
  "hardware_syncs",
  "diagnostics",
  "get_started",
  "deliveries",
] as const;
export type ReceivedKind = (typeof kReceivedKinds)[number];

// Bounds memory when a page floods the service (the diagnostic queue alone may hold 400 records).
const kMaxReceivedPerKind = 5000;

export interface Fault {
  path: string;
  method: string | null;
  remaining: number;
  status: number | null;
  detail: string | null;
  delayMs: number;
  drop: boolean;
}

export function defaultMe(): MeRecord {
  return {
    user: { id: "100000000000000001", username: "veltora_dev", avatar_url: "" },
    get_started_passed: false,
    laptop_ignore: false,
  };
}

export function hashSecret(secret: string): string {
  return createHash("sha256").update(secret).digest("hex");
}

function token(prefix: string): string {
  return `${prefix}_${randomBytes(32).toString("base64url")}`;
}

// No 0/O or 1/I: the user may have to read the code off the screen.
const kUserCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

function newUserCode(): string {
  let code = "";
  for (let i = 0; i < 8; i += 1) code += kUserCodeAlphabet[randomInt(kUserCodeAlphabet.length)];
  return `${code.slice(0, 4)}-${code.slice(4)}`;
}

export class DevState {
  me: MeRecord = defaultMe();
  catalog: CatalogScript[] = defaultCatalog();
  update: JsonObject | null = null;
  faults: Fault[] = [];
  readonly deliveries = new Map<string, DeliveryRecord>();
  private received = new Map<ReceivedKind, ReceivedItem[]>();
  private devices = new Map<string, DeviceAuthorization>();
  private sessions = new Map<string, Session>();
  private accessGrants = new Map<string, AccessGrant>();
  private refreshGrants = new Map<string, RefreshGrant>();

  constructor(readonly options: ServiceOptions) {}

  reset(): void {
    this.me = defaultMe();
    this.catalog = defaultCatalog();
    this.update = null;
    this.faults = [];
    this.deliveries.clear();
    this.received.clear();
    this.devices.clear();
    this.sessions.clear();
    this.accessGrants.clear();
    this.refreshGrants.clear();
  }

  now(): number {
    return this.options.now();
  }

  isoNow(): string {
    return new Date(this.now()).toISOString();
  }

  // ---- received records ----

  record(kind: ReceivedKind, item: Omit<ReceivedItem, "received_at">): void {
    const list = this.received.get(kind) ?? [];
    list.push({ received_at: this.isoNow(), ...item });
    if (list.length > kMaxReceivedPerKind) list.splice(0, list.length - kMaxReceivedPerKind);
    this.received.set(kind, list);
  }

  receivedOf(kind: ReceivedKind): ReceivedItem[] {
    return [...(this.received.get(kind) ?? [])];
  }

  clearReceived(): void {
    this.received.clear();
  }

  // ---- device authorization ----

  startDevice(deviceName: string, platform: string): { deviceCode: string; device: DeviceAuthorization } {
    this.pruneDevices();
    const deviceCode = token("dvc");
    const now = this.now();
    const device: DeviceAuthorization = {
      codeHash: hashSecret(deviceCode),
      userCode: newUserCode(),
      status: "pending",
      deviceName,
      platform,
      createdAt: now,
      expiresAt: now + this.options.deviceTtlSeconds * 1000,
      polls: 0,
    };
    this.devices.set(device.codeHash, device);
    return { deviceCode, device };
  }

  private pruneDevices(): void {
    const now = this.now();
    for (const [key, device] of this.devices) {
      if (device.expiresAt < now - 3600_000) this.devices.delete(key);
    }
  }

  deviceByUserCode(userCode: string): DeviceAuthorization | undefined {
    const wanted = userCode.trim().toUpperCase();
    for (const device of this.devices.values()) {
      if (device.userCode === wanted) return device;
    }
    return undefined;
  }

  /** The device codes still waiting for a decision, newest last. */
  pendingDevices(): DeviceAuthorization[] {
    const now = this.now();
    return [...this.devices.values()].filter((d) => d.status === "pending" && d.expiresAt >= now);
  }

  isExpired(device: DeviceAuthorization): boolean {
    return this.now() > device.expiresAt;
  }

  /**
   * One poll. Tokens are handed out once: the device code is forgotten with that answer, so a copied
   * code cannot be polled into a second session.
   */
  pollDevice(deviceCode: string): { status: string; tokens?: TokenPair } {
    const device = this.devices.get(hashSecret(deviceCode));
    if (!device) throw new HttpError(404, "Unknown device code.");
    device.polls += 1;
    if (this.isExpired(device)) return { status: "expired" };
    if (device.status === "denied") return { status: "denied" };
    if (device.status === "pending") {
      if (this.options.autoApprove) device.status = "approved";
      return { status: "pending" };
    }
    this.devices.delete(device.codeHash);
    return { status: "approved", tokens: this.openSession(this.me.user.id, device.deviceName) };
  }

  decideDevice(device: DeviceAuthorization, approve: boolean): void {
    if (this.isExpired(device)) throw new HttpError(410, "This device code has expired.");
    if (device.status !== "pending") throw new HttpError(409, `This device code was already ${device.status}.`);
    device.status = approve ? "approved" : "denied";
  }

  // ---- sessions and tokens ----

  private openSession(userId: string, deviceName: string): TokenPair {
    const session: Session = { id: randomBytes(8).toString("hex"), userId, deviceName, revoked: false };
    this.sessions.set(session.id, session);
    return this.issueTokens(session);
  }

  private issueTokens(session: Session): TokenPair {
    const now = this.now();
    const access = token("vat");
    const refresh = token("vrt");
    this.accessGrants.set(hashSecret(access), { sessionId: session.id, expiresAt: now + this.options.accessTtlSeconds * 1000 });
    this.refreshGrants.set(hashSecret(refresh), {
      sessionId: session.id,
      expiresAt: now + this.options.refreshTtlSeconds * 1000,
      used: false,
    });
    return { access_token: access, refresh_token: refresh, token_type: "Bearer", expires_in: this.options.accessTtlSeconds };
  }

  authenticate(authorization: string | undefined): Caller {
    const match = /^Bearer[ ]+(\S+)\s*$/i.exec(authorization ?? "");
    if (!match) throw unauthorized("Missing bearer token.");
    const grant = this.accessGrants.get(hashSecret(match[1] ?? ""));
    const session = grant ? this.sessions.get(grant.sessionId) : undefined;
    if (!grant || !session || session.revoked) throw unauthorized("Invalid access token.");
    if (this.now() >= grant.expiresAt) throw unauthorized("Access token expired.");
    return { userId: session.userId, sessionId: session.id };
  }

  /** Rotates: the presented refresh token is spent, and any later use of it is refused. */
  refresh(refreshToken: string): TokenPair {
    const grant = this.refreshGrants.get(hashSecret(refreshToken));
    const session = grant ? this.sessions.get(grant.sessionId) : undefined;
    if (!grant || !session || session.revoked || grant.used) {
      throw unauthorized("Refresh token is invalid or has been revoked.");
    }
    if (this.now() >= grant.expiresAt) throw unauthorized("Refresh token expired.");
    grant.used = true;
    return this.issueTokens(session);
  }

  /** Ends the session of a refresh token: its refresh and access tokens stop working. */
  logout(refreshToken: string): boolean {
    const grant = this.refreshGrants.get(hashSecret(refreshToken));
    const session = grant ? this.sessions.get(grant.sessionId) : undefined;
    if (!session || session.revoked) return false;
    session.revoked = true;
    return true;
  }

  /** Control: make every access token expired, and with `revokeRefresh` every session revoked. */
  expireTokens(revokeRefresh: boolean): { access: number; sessions: number } {
    const now = this.now();
    let access = 0;
    for (const grant of this.accessGrants.values()) {
      if (grant.expiresAt > now) {
        grant.expiresAt = now;
        access += 1;
      }
    }
    let sessions = 0;
    if (revokeRefresh) {
      for (const session of this.sessions.values()) {
        if (!session.revoked) {
          session.revoked = true;
          sessions += 1;
        }
      }
    }
    return { access, sessions };
  }

  // ---- injected faults ----

  /** Takes one use of the first fault that matches the request, if any. */
  takeFault(method: string, path: string): Fault | undefined {
    const fault = this.faults.find((f) => f.remaining > 0 && (f.method === null || f.method === method) && pathMatches(f.path, path));
    if (!fault) return undefined;
    fault.remaining -= 1;
    this.faults = this.faults.filter((f) => f.remaining > 0);
    return fault;
  }
}

function pathMatches(pattern: string, path: string): boolean {
  return pattern.endsWith("*") ? path.startsWith(pattern.slice(0, -1)) : path === pattern;
}

function unauthorized(detail: string): HttpError {
  return new HttpError(401, detail, { "WWW-Authenticate": 'Bearer realm="veltora"' });
}
