// The launcher-facing endpoints: sign-in, heartbeat, catalogue deliveries, reports, updates, ingest.
import { signDelivery } from "./delivery.js";
import {
  HttpError,
  optionalBoolean,
  optionalInteger,
  optionalNumber,
  optionalString,
  readBody,
  readJsonObject,
  requiredString,
  sendBytes,
  sendEmpty,
  sendHtml,
  sendJson,
  type JsonObject,
} from "./http.js";
import { route, type RequestContext, type Route } from "./router.js";
import { scriptBody, type Variant } from "./scriptBodies.js";
import type { Caller, DevState } from "./state.js";
import { messagePage, verifyPage } from "./verifyPage.js";
import { compareVersions } from "./versions.js";

const kOk = { ok: true };

function caller(ctx: RequestContext): Caller {
  if (!ctx.caller) throw new HttpError(401, "Missing bearer token.");
  return ctx.caller;
}

function scriptIdParam(ctx: RequestContext): string {
  try {
    return decodeURIComponent(ctx.params[0] ?? "");
  } catch {
    throw new HttpError(400, "Script id is not valid percent-encoding.");
  }
}

// ---- device authorization, refresh, logout ----

async function deviceStart(ctx: RequestContext): Promise<void> {
  const body = await readJsonObject(ctx.req);
  const deviceName = optionalString(body, "device_name", 200) ?? "";
  const platform = optionalString(body, "platform", 50) ?? "";
  const { deviceCode, device } = ctx.state.startDevice(deviceName, platform);
  const verificationUri = `${ctx.baseUrl}/verify`;
  sendJson(ctx.res, 200, {
    device_code: deviceCode,
    user_code: device.userCode,
    verification_uri: verificationUri,
    verification_uri_complete: `${verificationUri}?user_code=${encodeURIComponent(device.userCode)}`,
    interval: ctx.state.options.deviceIntervalSeconds,
    expires_in: ctx.state.options.deviceTtlSeconds,
    expires_at: new Date(device.expiresAt).toISOString(),
  });
}

async function devicePoll(ctx: RequestContext): Promise<void> {
  const body = await readJsonObject(ctx.req);
  sendJson(ctx.res, 200, ctx.state.pollDevice(requiredString(body, "device_code")));
}

async function refresh(ctx: RequestContext): Promise<void> {
  const body = await readJsonObject(ctx.req);
  optionalString(body, "device_name", 200);
  optionalString(body, "platform", 50);
  sendJson(ctx.res, 200, { tokens: ctx.state.refresh(requiredString(body, "refresh_token")) });
}

async function logout(ctx: RequestContext): Promise<void> {
  const body = await readJsonObject(ctx.req);
  // Same answer whether or not the token was live, so the endpoint tells nothing about tokens.
  ctx.state.logout(requiredString(body, "refresh_token"));
  sendJson(ctx.res, 200, kOk);
}

// ---- verification page (stands in for the Discord consent screen) ----

function verifyGet(ctx: RequestContext): void {
  const userCode = ctx.url.searchParams.get("user_code") ?? "";
  const device = ctx.state.deviceByUserCode(userCode);
  if (!device || ctx.state.isExpired(device)) {
    sendHtml(ctx.res, 404, messagePage("Code not found", "This sign-in code is unknown or has expired."));
    return;
  }
  if (device.status !== "pending") {
    sendHtml(ctx.res, 409, messagePage("Already decided", `This sign-in was already ${device.status}.`));
    return;
  }
  sendHtml(ctx.res, 200, verifyPage(device.userCode, device.deviceName, ctx.state.me.user.username));
}

async function verifyPost(ctx: RequestContext): Promise<void> {
  const form = new URLSearchParams((await readBody(ctx.req)).toString("utf8"));
  const decision = form.get("decision");
  if (decision !== "approve" && decision !== "deny") {
    sendHtml(ctx.res, 400, messagePage("Bad request", "Choose Approve or Deny."));
    return;
  }
  const device = ctx.state.deviceByUserCode(form.get("user_code") ?? "");
  if (!device) {
    sendHtml(ctx.res, 404, messagePage("Code not found", "This sign-in code is unknown or has expired."));
    return;
  }
  try {
    ctx.state.decideDevice(device, decision === "approve");
  } catch (error) {
    if (!(error instanceof HttpError)) throw error;
    sendHtml(ctx.res, error.status, messagePage("Not changed", error.detail));
    return;
  }
  const done = decision === "approve" ? "Approved. You can return to the launcher." : "Denied. The launcher will not be signed in.";
  sendHtml(ctx.res, 200, messagePage("Veltora sign-in", done));
}

// ---- signed-in endpoints ----

export function updateRecord(state: DevState, currentVersion: string): JsonObject {
  if (!state.update) return { has_update: false, mandatory: false, current_version: currentVersion, latest: null };
  return { ...state.update, current_version: state.update.current_version ?? currentVersion };
}

function heartbeat(ctx: RequestContext): void {
  caller(ctx);
  const currentVersion = ctx.url.searchParams.get("current_version") ?? "";
  sendJson(ctx.res, 200, {
    me: ctx.state.me,
    scripts: { scripts: ctx.state.catalog.map((s) => s.entry) },
    update: updateRecord(ctx.state, currentVersion),
  });
}

function updatesLatest(ctx: RequestContext): void {
  caller(ctx);
  sendJson(ctx.res, 200, updateRecord(ctx.state, ctx.url.searchParams.get("current_version") ?? ""));
}

async function hardwareSync(ctx: RequestContext): Promise<void> {
  const who = caller(ctx);
  const body = await readJsonObject(ctx.req);
  optionalString(body, "cpu");
  optionalString(body, "gpu");
  optionalNumber(body, "ram_gb");
  optionalString(body, "launcher_version", 100);
  ctx.state.record("hardware_syncs", { user_id: who.userId, body });
  sendJson(ctx.res, 200, kOk);
}

async function getStarted(ctx: RequestContext): Promise<void> {
  const who = caller(ctx);
  const body = await readJsonObject(ctx.req);
  const passed = optionalBoolean(body, "passed");
  if (passed === undefined) throw new HttpError(400, "passed is required.");
  ctx.state.me.get_started_passed = passed;
  ctx.state.record("get_started", { user_id: who.userId, body });
  sendJson(ctx.res, 200, { get_started_passed: ctx.state.me.get_started_passed });
}

function download(ctx: RequestContext): void {
  const who = caller(ctx);
  const scriptId = scriptIdParam(ctx);
  const security = String(ctx.req.headers["x-launcher-script-security"] ?? "").trim();
  if (security !== "ed25519-v1") {
    throw new HttpError(400, "X-Launcher-Script-Security must be ed25519-v1.");
  }
  const variant = ctx.url.searchParams.get("variant");
  if (variant !== "apply" && variant !== "revert") throw new HttpError(400, "variant must be apply or revert.");
  const script = ctx.state.catalog.find((s) => s.entry.script_id === scriptId);
  if (!script) throw new HttpError(404, "Script not found.");
  const { entry } = script;
  if (variant === "apply" && !(entry.available && entry.file_present)) {
    throw new HttpError(404, "Script file is not available.");
  }
  if (variant === "revert" && !(entry.has_revert && entry.revert_available)) {
    throw new HttpError(404, "Revert file is not available.");
  }
  const body = scriptBody(entry.script_id, variant as Variant, script.behavior, ctx.state.options.flavor);
  const delivery = signDelivery(ctx.key, body, new Date(ctx.state.now()));
  const record = {
    delivery_id: delivery.deliveryId,
    script_id: entry.script_id,
    variant,
    user_id: who.userId,
    sha256: delivery.sha256,
    issued_at: ctx.state.isoNow(),
    expires_at: delivery.expiresAt,
    launcher_version: String(ctx.req.headers["x-launcher-version"] ?? "").trim(),
  };
  ctx.state.deliveries.set(delivery.deliveryId, record);
  ctx.state.record("deliveries", { user_id: who.userId, script_id: entry.script_id, body: { ...record } });
  const contentType = ctx.state.options.flavor === "sh" ? "text/x-shellscript" : "application/x-bat";
  sendBytes(ctx.res, 200, body, { ...delivery.headers, "Content-Type": contentType });
}

/**
 * Reports must name a delivery of this script that was issued to the caller. Deliveries issued
 * before a restart of this service are unknown and accepted, so orphan reports still arrive.
 */
function checkReportDelivery(ctx: RequestContext, who: Caller, scriptId: string, deliveryId: string): boolean {
  const delivery = ctx.state.deliveries.get(deliveryId);
  if (!delivery) return false;
  if (delivery.user_id !== who.userId) throw new HttpError(403, "This delivery was issued to another user.");
  if (delivery.script_id !== scriptId) throw new HttpError(400, "This delivery belongs to another script.");
  return true;
}

function requireVariant(body: JsonObject): void {
  const variant = body.variant;
  if (variant !== "apply" && variant !== "revert") throw new HttpError(400, "variant must be apply or revert.");
}

const kBigText = 8 * 1024 * 1024;

async function runResult(ctx: RequestContext): Promise<void> {
  const who = caller(ctx);
  const scriptId = scriptIdParam(ctx);
  const body = await readJsonObject(ctx.req);
  const deliveryId = requiredString(body, "delivery_id", 200);
  if (body.status !== "success" && body.status !== "failed") throw new HttpError(400, "status must be success or failed.");
  requireVariant(body);
  optionalInteger(body, "duration_ms", 0, Number.MAX_SAFE_INTEGER);
  if (body.exit_code !== null && body.exit_code !== undefined) {
    optionalInteger(body, "exit_code", -(2 ** 53), 2 ** 53);
  }
  optionalBoolean(body, "timed_out");
  optionalBoolean(body, "success_marker_seen");
  for (const key of ["diagnostic_code", "launcher_version", "started_at", "finished_at", "review_reason"]) {
    optionalString(body, key);
  }
  for (const key of ["error_text", "stdout_tail", "stderr_tail"]) optionalString(body, key, kBigText);
  const known = checkReportDelivery(ctx, who, scriptId, deliveryId);
  ctx.state.record("run_results", { user_id: who.userId, script_id: scriptId, body: { ...body, known_delivery: known } });
  sendJson(ctx.res, 200, kOk);
}

async function runProgress(ctx: RequestContext): Promise<void> {
  const who = caller(ctx);
  const scriptId = scriptIdParam(ctx);
  const body = await readJsonObject(ctx.req);
  const deliveryId = requiredString(body, "delivery_id", 200);
  requireVariant(body);
  if (body.sequence === undefined) throw new HttpError(400, "sequence is required.");
  optionalInteger(body, "sequence", 0, Number.MAX_SAFE_INTEGER);
  optionalInteger(body, "duration_ms", 0, Number.MAX_SAFE_INTEGER);
  optionalString(body, "phase", 100);
  for (const key of ["stdout_tail", "stderr_tail"]) optionalString(body, key, kBigText);
  const known = checkReportDelivery(ctx, who, scriptId, deliveryId);
  ctx.state.record("run_progress", { user_id: who.userId, script_id: scriptId, body: { ...body, known_delivery: known } });
  sendJson(ctx.res, 200, kOk);
}

// ---- no sign-in needed ----

function updaterManifest(ctx: RequestContext): void {
  const currentVersion = ctx.url.searchParams.get("current_version") ?? "";
  const update = ctx.state.update;
  const latest = update?.latest;
  if (!update || update.has_update !== true || typeof latest !== "object" || latest === null) {
    sendEmpty(ctx.res, 204);
    return;
  }
  const release = latest as JsonObject;
  const version = String(release.version ?? "");
  const newer = compareVersions(version, currentVersion);
  if (newer !== null && newer <= 0) {
    sendEmpty(ctx.res, 204);
    return;
  }
  sendJson(ctx.res, 200, {
    version,
    notes: release.notes ?? "",
    pub_date: release.published_at ?? "",
    url: release.download_url ?? "",
    signature: release.signature ?? "",
    sha256: release.sha256 ?? "",
    file_size: release.file_size ?? 0,
    mandatory: release.mandatory === true || update.mandatory === true,
  });
}

async function ingest(ctx: RequestContext): Promise<void> {
  const body = await readJsonObject(ctx.req);
  const actor = typeof body.actor_user_id === "string" ? body.actor_user_id : null;
  ctx.state.record("diagnostics", { user_id: actor, body });
  sendJson(ctx.res, 200, kOk);
}

function health(ctx: RequestContext): void {
  sendJson(ctx.res, 200, { status: "ok", service: "veltora-devservice" });
}

const kScriptPath = (tail: string): RegExp => new RegExp(`^/api/launcher/scripts/([^/]+)/${tail}$`);

export function apiRoutes(): Route[] {
  return [
    route("POST", "/api/launcher/auth/device/start", deviceStart),
    route("POST", "/api/launcher/auth/device/poll", devicePoll),
    route("POST", "/api/launcher/auth/refresh", refresh),
    route("POST", "/api/launcher/auth/logout", logout),
    route("GET", "/api/launcher/heartbeat", heartbeat, true),
    route("POST", "/api/launcher/hardware-sync", hardwareSync, true),
    route("PATCH", "/api/launcher/me/get-started", getStarted, true),
    route("GET", kScriptPath("download"), download, true),
    route("POST", kScriptPath("run-result"), runResult, true),
    route("POST", kScriptPath("run-progress"), runProgress, true),
    route("GET", "/api/launcher/updates/latest", updatesLatest, true),
    route("GET", "/api/launcher/updater/windows-x64/latest", updaterManifest),
    route("POST", "/api/admin-logs/ingest", ingest),
    route("GET", "/health", health),
    route("GET", "/verify", verifyGet),
    route("POST", "/verify", verifyPost),
  ];
}
