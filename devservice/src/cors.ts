// Cross-origin rules: the page calls from `app://localhost` (window) or a loopback dev-host origin (browser).
import type { IncomingMessage } from "node:http";
import { kDeliveryHeaderNames } from "./delivery.js";

const kLoopbackOrigin = /^http:\/\/(127\.0\.0\.1|localhost)(:\d{1,5})?$/;
const kAllowedMethods = "GET, POST, PUT, PATCH, DELETE, OPTIONS";
const kFixedRequestHeaders = new Set(["authorization", "content-type"]);

export function isAllowedOrigin(origin: string): boolean {
  return origin === "app://localhost" || kLoopbackOrigin.test(origin);
}

function isAllowedRequestHeader(name: string): boolean {
  return kFixedRequestHeaders.has(name) || name.startsWith("x-launcher-");
}

/** Headers for an ordinary response to `origin` (none for a foreign or missing origin). */
export function corsHeaders(origin: string | undefined): Record<string, string> {
  if (!origin || !isAllowedOrigin(origin)) return {};
  return {
    "Access-Control-Allow-Origin": origin,
    "Access-Control-Expose-Headers": kDeliveryHeaderNames.join(", "),
    Vary: "Origin",
  };
}

export function isPreflight(req: IncomingMessage): boolean {
  return req.method === "OPTIONS" && typeof req.headers["access-control-request-method"] === "string";
}

/**
 * Answer to a preflight, or null when it is refused. Only the allowed request headers are echoed
 * back, so a request that wants any other header fails in the browser.
 */
export function preflightHeaders(req: IncomingMessage): Record<string, string> | null {
  const origin = req.headers.origin;
  if (!origin || !isAllowedOrigin(origin)) return null;
  const requested = String(req.headers["access-control-request-headers"] ?? "")
    .split(",")
    .map((h) => h.trim().toLowerCase())
    .filter((h) => h !== "");
  if (!requested.every(isAllowedRequestHeader)) return null;
  const headers: Record<string, string> = {
    "Access-Control-Allow-Origin": origin,
    "Access-Control-Allow-Methods": kAllowedMethods,
    "Access-Control-Max-Age": "600",
    Vary: "Origin, Access-Control-Request-Headers",
  };
  if (requested.length > 0) headers["Access-Control-Allow-Headers"] = requested.join(", ");
  if (req.headers["access-control-request-private-network"] === "true") {
    headers["Access-Control-Allow-Private-Network"] = "true";
  }
  return headers;
}

const kLoopbackHost = /^(127\.0\.0\.1|localhost|\[::1\])(:\d{1,5})?$/i;

/**
 * The control API and the approval form change sign-in state without a token, so they only answer
 * loopback host names (against DNS rebinding) and, when an Origin is sent, an allowed one.
 */
export function isLocalControlRequest(req: IncomingMessage): boolean {
  if (!kLoopbackHost.test(req.headers.host ?? "")) return false;
  const origin = req.headers.origin;
  return origin === undefined || isAllowedOrigin(origin);
}
