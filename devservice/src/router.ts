// A tiny method + path table; routes marked `bearer` are only reached with a valid access token.
import type { IncomingMessage, ServerResponse } from "node:http";
import type { DevKey } from "./keys.js";
import type { Caller, DevState } from "./state.js";

export interface RequestContext {
  req: IncomingMessage;
  res: ServerResponse;
  url: URL;
  /** Decoded captures of the route's pattern. */
  params: string[];
  state: DevState;
  key: DevKey;
  /** Where the service is reachable, e.g. `http://127.0.0.1:8787`. */
  baseUrl: string;
  /** Set for `bearer` routes before the handler runs. */
  caller: Caller | null;
}

export type Handler = (ctx: RequestContext) => Promise<void> | void;

export interface Route {
  method: string;
  pattern: RegExp;
  bearer?: boolean;
  handler: Handler;
}

export function route(method: string, path: string | RegExp, handler: Handler, bearer = false): Route {
  const pattern = typeof path === "string" ? new RegExp(`^${path.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`) : path;
  return { method, pattern, handler, bearer };
}

export type Match = { route: Route; params: string[] } | { allowed: string[] } | null;

/** The route for method and path, or the methods the path allows, or null for an unknown path. */
export function findRoute(routes: Route[], method: string, path: string): Match {
  const allowed: string[] = [];
  for (const candidate of routes) {
    const found = candidate.pattern.exec(path);
    if (!found) continue;
    if (candidate.method === method) return { route: candidate, params: found.slice(1) };
    allowed.push(candidate.method);
  }
  return allowed.length > 0 ? { allowed } : null;
}
