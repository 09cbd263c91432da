// The dev service: one loopback HTTP server with the launcher API, the verification page and /__dev/.
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { apiRoutes } from "./api.js";
import { controlRoutes } from "./control.js";
import { corsHeaders, isLocalControlRequest, isPreflight, preflightHeaders } from "./cors.js";
import { HttpError, sendEmpty, sendError } from "./http.js";
import { loadOrCreateDevKey, type DevKey } from "./keys.js";
import { findRoute, type RequestContext, type Route } from "./router.js";
import { hostFlavor } from "./scriptBodies.js";
import { DevState, type ServiceOptions } from "./state.js";

export const kBindHost = "127.0.0.1";

export interface StartOptions extends Partial<ServiceOptions> {
  /** 0 picks a free port. */
  port?: number;
  keyFile: string;
  /** One line per request; none when absent. */
  log?: (line: string) => void;
}

export interface DevService {
  url: string;
  port: number;
  state: DevState;
  key: DevKey;
  close(): Promise<void>;
}

export function serviceOptions(options: Partial<ServiceOptions>): ServiceOptions {
  return {
    flavor: options.flavor ?? hostFlavor(),
    autoApprove: options.autoApprove ?? false,
    accessTtlSeconds: options.accessTtlSeconds ?? 900,
    refreshTtlSeconds: options.refreshTtlSeconds ?? 30 * 24 * 3600,
    deviceTtlSeconds: options.deviceTtlSeconds ?? 600,
    deviceIntervalSeconds: options.deviceIntervalSeconds ?? 2,
    now: options.now ?? Date.now,
  };
}

export async function startDevService(options: StartOptions): Promise<DevService> {
  const key = loadOrCreateDevKey(options.keyFile);
  const state = new DevState(serviceOptions(options));
  const routes = [...apiRoutes(), ...controlRoutes()];
  const delays = new Set<NodeJS.Timeout>();
  let baseUrl = "";

  const sleep = (ms: number) =>
    new Promise<void>((resolve) => {
      const timer = setTimeout(() => {
        delays.delete(timer);
        resolve();
      }, ms);
      delays.add(timer);
    });

  const server = createServer((req, res) => {
    const started = process.hrtime.bigint();
    if (options.log) {
      const log = options.log;
      res.on("close", () => {
        const ms = Number((process.hrtime.bigint() - started) / 1_000_000n);
        const status = res.headersSent ? String(res.statusCode) : "dropped";
        log(`${req.method} ${(req.url ?? "").split("?")[0]} ${status} ${ms}ms`);
      });
    }
    handle({ req, res, routes, state, key, baseUrl, sleep }).catch((error: unknown) => {
      console.error("devservice: request failed:", error);
      if (!res.headersSent) sendError(res, 500, "Internal dev service error.");
      else res.destroy();
    });
  });
  server.keepAliveTimeout = 5000;

  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(options.port ?? 0, kBindHost, () => {
      server.off("error", reject);
      resolve();
    });
  });
  const port = (server.address() as AddressInfo).port;
  baseUrl = `http://${kBindHost}:${port}`;

  return {
    url: baseUrl,
    port,
    state,
    key,
    close: () =>
      new Promise<void>((resolve) => {
        for (const timer of delays) clearTimeout(timer);
        delays.clear();
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}

interface HandleArgs {
  req: IncomingMessage;
  res: ServerResponse;
  routes: Route[];
  state: DevState;
  key: DevKey;
  baseUrl: string;
  sleep: (ms: number) => Promise<void>;
}

async function handle({ req, res, routes, state, key, baseUrl, sleep }: HandleArgs): Promise<void> {
  const method = req.method ?? "GET";
  let url: URL;
  try {
    url = new URL(req.url ?? "/", baseUrl);
  } catch {
    sendError(res, 400, "Malformed request target.");
    return;
  }
  const path = url.pathname;

  if (isPreflight(req)) {
    const headers = preflightHeaders(req);
    if (headers) sendEmpty(res, 204, headers);
    else sendError(res, 403, "Cross-origin request not allowed.");
    return;
  }
  // Set before anything can answer, so that injected failures are readable by the page too.
  for (const [name, value] of Object.entries(corsHeaders(req.headers.origin))) res.setHeader(name, value);

  const isControl = path.startsWith("/__dev/") || (path === "/verify" && method === "POST");
  if (isControl && !isLocalControlRequest(req)) {
    sendError(res, 403, "The control API answers only loopback pages and tools.");
    return;
  }

  if (!path.startsWith("/__dev/")) {
    const fault = state.takeFault(method, path);
    if (fault) {
      if (fault.delayMs > 0) await sleep(fault.delayMs);
      if (fault.drop) {
        req.socket.destroy();
        return;
      }
      if (fault.status !== null) {
        sendError(res, fault.status, fault.detail ?? `Injected failure (HTTP ${fault.status}).`);
        return;
      }
    }
  }

  const match = findRoute(routes, method, path);
  if (!match) {
    sendError(res, 404, "Not found.");
    return;
  }
  if ("allowed" in match) {
    sendError(res, 405, "Method not allowed.", { Allow: match.allowed.join(", ") });
    return;
  }
  const ctx: RequestContext = { req, res, url, params: match.params, state, key, baseUrl, caller: null };
  try {
    if (match.route.bearer) ctx.caller = state.authenticate(req.headers.authorization);
    await match.route.handler(ctx);
  } catch (error) {
    if (!(error instanceof HttpError)) throw error;
    sendError(res, error.status, error.detail, error.headers);
  }
}
