// The control API under /__dev/ that end-to-end tests use to set up and inspect the service.
import { catalogFromInput } from "./catalog.js";
import {
  HttpError,
  isObject,
  optionalBoolean,
  optionalInteger,
  optionalString,
  readJsonObject,
  sendJson,
  type JsonObject,
} from "./http.js";
import { route, type RequestContext, type Route } from "./router.js";
import { kReceivedKinds, type DeviceAuthorization, type Fault, type MeRecord, type ReceivedKind } from "./state.js";

function reset(ctx: RequestContext): void {
  ctx.state.reset();
  sendJson(ctx.res, 200, { ok: true });
}

// ---- user ----

function getMe(ctx: RequestContext): void {
  sendJson(ctx.res, 200, ctx.state.me);
}

/** Sets the given fields of `me`; fields left out keep their values. */
async function putMe(ctx: RequestContext): Promise<void> {
  const body = await readJsonObject(ctx.req);
  const current = ctx.state.me;
  const next: MeRecord = { ...current, user: { ...current.user } };
  if (body.user !== undefined) {
    if (!isObject(body.user)) throw new HttpError(400, "user must be an object.");
    const id = optionalString(body.user, "id", 100);
    if (id !== undefined) next.user.id = id;
    const username = optionalString(body.user, "username", 200);
    if (username !== undefined) next.user.username = username;
    const avatar = optionalString(body.user, "avatar_url", 2000);
    if (avatar !== undefined) next.user.avatar_url = avatar;
  }
  next.get_started_passed = optionalBoolean(body, "get_started_passed") ?? next.get_started_passed;
  next.laptop_ignore = optionalBoolean(body, "laptop_ignore") ?? next.laptop_ignore;
  ctx.state.me = next;
  sendJson(ctx.res, 200, next);
}

// ---- catalogue ----

function getCatalog(ctx: RequestContext): void {
  sendJson(ctx.res, 200, { scripts: ctx.state.catalog.map((s) => ({ ...s.entry, behavior: s.behavior })) });
}

async function putCatalog(ctx: RequestContext): Promise<void> {
  const body = await readJsonObject(ctx.req);
  ctx.state.catalog = catalogFromInput(body.scripts);
  getCatalog(ctx);
}

// ---- update record ----

function getUpdate(ctx: RequestContext): void {
  sendJson(ctx.res, 200, { update: ctx.state.update });
}

/** Stores the update record that heartbeat and updates/latest answer; `latest` gets defaults. */
async function putUpdate(ctx: RequestContext): Promise<void> {
  const body = await readJsonObject(ctx.req);
  const hasUpdate = optionalBoolean(body, "has_update");
  if (hasUpdate === undefined) throw new HttpError(400, "has_update is required.");
  const mandatory = optionalBoolean(body, "mandatory") ?? false;
  const record: JsonObject = { has_update: hasUpdate, mandatory };
  const current = optionalString(body, "current_version", 100);
  if (current !== undefined) record.current_version = current;
  if (body.latest === undefined || body.latest === null) {
    if (hasUpdate) throw new HttpError(400, "latest is required when has_update is true.");
    record.latest = null;
  } else {
    if (!isObject(body.latest)) throw new HttpError(400, "latest must be an object.");
    const latest = body.latest;
    const version = optionalString(latest, "version", 100);
    if (version === undefined || version.trim() === "") throw new HttpError(400, "latest.version is required.");
    record.latest = {
      version,
      mandatory: optionalBoolean(latest, "mandatory") ?? mandatory,
      notes: optionalString(latest, "notes", 20000) ?? "",
      download_url: optionalString(latest, "download_url", 2000) ?? "",
      signature: optionalString(latest, "signature", 20000) ?? "",
      sha256: optionalString(latest, "sha256", 100) ?? "",
      file_size: optionalInteger(latest, "file_size", 0, Number.MAX_SAFE_INTEGER) ?? 0,
      published_at: optionalString(latest, "published_at", 100) ?? ctx.state.isoNow(),
    };
  }
  ctx.state.update = record;
  getUpdate(ctx);
}

function deleteUpdate(ctx: RequestContext): void {
  ctx.state.update = null;
  getUpdate(ctx);
}

// ---- injected faults ----

function faultView(fault: Fault): JsonObject {
  return {
    path: fault.path,
    method: fault.method,
    remaining: fault.remaining,
    status: fault.status,
    detail: fault.detail,
    delay_ms: fault.delayMs,
    drop: fault.drop,
  };
}

function getFaults(ctx: RequestContext): void {
  sendJson(ctx.res, 200, { faults: ctx.state.faults.map(faultView) });
}

/** The next `count` requests to `path` (a trailing "*" matches a prefix) fail as described. */
async function addFault(ctx: RequestContext): Promise<void> {
  const body = await readJsonObject(ctx.req);
  const path = optionalString(body, "path", 500);
  if (!path || !path.startsWith("/")) throw new HttpError(400, 'path must start with "/".');
  if (path.startsWith("/__dev/")) throw new HttpError(400, "Faults cannot target the control API.");
  const method = optionalString(body, "method", 10);
  const fault: Fault = {
    path,
    method: method ? method.toUpperCase() : null,
    remaining: optionalInteger(body, "count", 1, 10000) ?? 1,
    status: optionalInteger(body, "status", 400, 599) ?? null,
    detail: optionalString(body, "detail", 2000) ?? null,
    delayMs: optionalInteger(body, "delay_ms", 0, 120000) ?? 0,
    drop: optionalBoolean(body, "drop") ?? false,
  };
  if (fault.status === null && fault.delayMs === 0 && !fault.drop) {
    throw new HttpError(400, "Give at least one of status, delay_ms or drop.");
  }
  if (fault.status !== null && fault.drop) throw new HttpError(400, "Give status or drop, not both.");
  ctx.state.faults.push(fault);
  sendJson(ctx.res, 201, faultView(fault));
}

function clearFaults(ctx: RequestContext): void {
  ctx.state.faults = [];
  getFaults(ctx);
}

// ---- what the service received ----

function getReceived(ctx: RequestContext): void {
  const all: JsonObject = {};
  for (const kind of kReceivedKinds) all[kind] = ctx.state.receivedOf(kind);
  sendJson(ctx.res, 200, all);
}

function getReceivedKind(ctx: RequestContext): void {
  const kind = ctx.params[0] as ReceivedKind;
  if (!kReceivedKinds.includes(kind)) {
    throw new HttpError(404, `Unknown kind; use one of ${kReceivedKinds.join(", ")}.`);
  }
  sendJson(ctx.res, 200, { items: ctx.state.receivedOf(kind) });
}

function clearReceived(ctx: RequestContext): void {
  ctx.state.clearReceived();
  sendJson(ctx.res, 200, { ok: true });
}

// ---- device codes and tokens ----

function deviceView(device: DeviceAuthorization): JsonObject {
  return {
    user_code: device.userCode,
    status: device.status,
    device_name: device.deviceName,
    platform: device.platform,
    polls: device.polls,
    created_at: new Date(device.createdAt).toISOString(),
    expires_at: new Date(device.expiresAt).toISOString(),
  };
}

function getDevices(ctx: RequestContext): void {
  sendJson(ctx.res, 200, { pending: ctx.state.pendingDevices().map(deviceView) });
}

/** Decides the device code named by `user_code`, or the newest pending one when none is named. */
function decide(approve: boolean) {
  return async (ctx: RequestContext): Promise<void> => {
    const body = await readJsonObject(ctx.req, true);
    const userCode = optionalString(body, "user_code", 20);
    const device = userCode ? ctx.state.deviceByUserCode(userCode) : ctx.state.pendingDevices().at(-1);
    if (!device) throw new HttpError(404, userCode ? "Unknown user code." : "No device code is pending.");
    ctx.state.decideDevice(device, approve);
    sendJson(ctx.res, 200, deviceView(device));
  };
}

async function expireTokens(ctx: RequestContext): Promise<void> {
  const body = await readJsonObject(ctx.req, true);
  const counts = ctx.state.expireTokens(optionalBoolean(body, "revoke_refresh") ?? false);
  sendJson(ctx.res, 200, { expired_access_tokens: counts.access, revoked_sessions: counts.sessions });
}

function getKey(ctx: RequestContext): void {
  sendJson(ctx.res, 200, { key_id: ctx.key.keyId, public_key: ctx.key.publicKey });
}

export function controlRoutes(): Route[] {
  return [
    route("POST", "/__dev/reset", reset),
    route("GET", "/__dev/me", getMe),
    route("PUT", "/__dev/me", putMe),
    route("GET", "/__dev/catalog", getCatalog),
    route("PUT", "/__dev/catalog", putCatalog),
    route("GET", "/__dev/update", getUpdate),
    route("PUT", "/__dev/update", putUpdate),
    route("DELETE", "/__dev/update", deleteUpdate),
    route("GET", "/__dev/faults", getFaults),
    route("POST", "/__dev/faults", addFault),
    route("DELETE", "/__dev/faults", clearFaults),
    route("GET", "/__dev/received", getReceived),
    route("GET", /^\/__dev\/received\/([a-z_]+)$/, getReceivedKind),
    route("DELETE", "/__dev/received", clearReceived),
    route("GET", "/__dev/device", getDevices),
    route("POST", "/__dev/device/approve", decide(true)),
    route("POST", "/__dev/device/deny", decide(false)),
    route("POST", "/__dev/tokens/expire", expireTokens),
    route("GET", "/__dev/key", getKey),
  ];
}
