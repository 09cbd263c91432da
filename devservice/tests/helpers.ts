// Shared fixtures: a service on a free loopback port with its own key file, and small request helpers.
import { request } from "node:http";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startDevService, type DevService, type StartOptions } from "../src/server.js";

export interface Fixture {
  service: DevService;
  dir: string;
  /** Absolute URL for a path on the service. */
  at(path: string): string;
  close(): Promise<void>;
}

export async function startFixture(options: Partial<StartOptions> = {}): Promise<Fixture> {
  const dir = mkdtempSync(join(tmpdir(), "veltora-devservice-"));
  const service = await startDevService({ port: 0, keyFile: join(dir, "keys", "dev-local.json"), flavor: "sh", ...options });
  return {
    service,
    dir,
    at: (path) => `${service.url}${path}`,
    close: async () => {
      await service.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** A clock that tests move by hand. */
export function fakeClock(start = Date.parse("2026-06-01T12:00:00.000Z")) {
  let now = start;
  return {
    now: () => now,
    advance: (ms: number) => {
      now += ms;
    },
  };
}

export async function postJson(url: string, body: unknown, headers: Record<string, string> = {}): Promise<Response> {
  return fetch(url, { method: "POST", headers: { "Content-Type": "application/json", ...headers }, body: JSON.stringify(body) });
}

export async function sendJson(method: string, url: string, body: unknown, headers: Record<string, string> = {}): Promise<Response> {
  return fetch(url, { method, headers: { "Content-Type": "application/json", ...headers }, body: JSON.stringify(body) });
}

export function bearer(token: string): Record<string, string> {
  return { Authorization: `Bearer ${token}` };
}

export interface Tokens {
  access_token: string;
  refresh_token: string;
}

/** Signs in through the device flow, approving through the control API. */
export async function signIn(fx: Fixture): Promise<Tokens> {
  const start = (await (await postJson(fx.at("/api/launcher/auth/device/start"), { device_name: "Test", platform: "windows-x64" })).json()) as {
    device_code: string;
    user_code: string;
  };
  const approved = await postJson(fx.at("/__dev/device/approve"), { user_code: start.user_code });
  if (approved.status !== 200) throw new Error(`approve failed: ${approved.status}`);
  const poll = (await (await postJson(fx.at("/api/launcher/auth/device/poll"), { device_code: start.device_code })).json()) as {
    tokens: Tokens;
  };
  return poll.tokens;
}

export interface RawResponse {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  body: string;
}

/** A request with full control over Host and Origin, which fetch does not give. */
export function rawRequest(url: string, method: string, headers: Record<string, string>, body = ""): Promise<RawResponse> {
  return new Promise((resolve, reject) => {
    const req = request(url, { method, headers, setHost: !("Host" in headers) }, (res) => {
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (chunk: string) => (text += chunk));
      res.on("end", () => resolve({ status: res.statusCode ?? 0, headers: res.headers, body: text }));
    });
    req.on("error", reject);
    req.end(body);
  });
}
