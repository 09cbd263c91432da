// Small request/response helpers: the service answers every failure as JSON with a `detail` text.
import type { IncomingMessage, ServerResponse } from "node:http";

// Run results carry two output tails of up to a million characters each.
export const kMaxBodyBytes = 16 * 1024 * 1024;

export type JsonObject = { [key: string]: unknown };

/** A failure that ends a request with `status` and `{"detail": ...}`. */
export class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly detail: string,
    readonly headers: Record<string, string> = {},
  ) {
    super(detail);
  }
}

export function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export async function readBody(req: IncomingMessage): Promise<Buffer> {
  const chunks: Buffer[] = [];
  let size = 0;
  for await (const chunk of req) {
    const piece = chunk as Buffer;
    size += piece.length;
    if (size > kMaxBodyBytes) {
      throw new HttpError(413, `Request body is larger than ${kMaxBodyBytes} bytes.`);
    }
    chunks.push(piece);
  }
  return Buffer.concat(chunks);
}

/** Parses the body as one JSON object; an empty body counts as `{}` only when `allowEmpty`. */
export async function readJsonObject(req: IncomingMessage, allowEmpty = false): Promise<JsonObject> {
  const text = (await readBody(req)).toString("utf8");
  if (text.trim() === "") {
    if (allowEmpty) return {};
    throw new HttpError(400, "Request body must be a JSON object.");
  }
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new HttpError(400, "Request body is not valid JSON.");
  }
  if (!isObject(value)) throw new HttpError(400, "Request body must be a JSON object.");
  return value;
}

export function sendJson(res: ServerResponse, status: number, value: unknown, headers: Record<string, string> = {}): void {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, {
    ...headers,
    "Content-Type": "application/json; charset=utf-8",
    "Content-Length": String(body.length),
    "Cache-Control": "no-store",
  });
  res.end(body);
}

export function sendError(res: ServerResponse, status: number, detail: string, headers: Record<string, string> = {}): void {
  sendJson(res, status, { detail }, headers);
}

export function sendEmpty(res: ServerResponse, status: number, headers: Record<string, string> = {}): void {
  res.writeHead(status, { ...headers, "Cache-Control": "no-store" });
  res.end();
}

export function sendBytes(res: ServerResponse, status: number, body: Buffer, headers: Record<string, string>): void {
  res.writeHead(status, { ...headers, "Content-Length": String(body.length), "Cache-Control": "no-store" });
  res.end(body);
}

export function sendHtml(res: ServerResponse, status: number, html: string): void {
  const body = Buffer.from(html, "utf8");
  res.writeHead(status, {
    "Content-Type": "text/html; charset=utf-8",
    "Content-Length": String(body.length),
    "Cache-Control": "no-store",
    "Content-Security-Policy": "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'",
    "X-Frame-Options": "DENY",
  });
  res.end(body);
}

// Field readers for request bodies: each names the field it rejects.

export function optionalString(body: JsonObject, key: string, maxLength = 1000): string | undefined {
  const value = body[key];
  if (value === undefined || value === null) return undefined;
  if (typeof value !== "string") throw new HttpError(400, `${key} must be a string.`);
  if (value.length > maxLength) throw new HttpError(400, `${key} must be at most ${maxLength} characters.`);
  return value;
}

export function requiredString(body: JsonObject, key: string, maxLength = 1000): string {
  const value = optionalString(body, key, maxLength);
  if (value === undefined || value.trim() === "") throw new HttpError(400, `${key} is required.`);
  return value;
}

export function optionalBoolean(body: JsonObject, key: string): boolean | undefined {
  const value = body[key];
  if (value === undefined || value === null) return undefined;
  if (typeof value !== "boolean") throw new HttpError(400, `${key} must be a boolean.`);
  return value;
}

export function optionalInteger(body: JsonObject, key: string, min: number, max: number): number | undefined {
  const value = body[key];
  if (value === undefined || value === null) return undefined;
  if (typeof value !== "number" || !Number.isInteger(value) || value < min || value > max) {
    throw new HttpError(400, `${key} must be a whole number from ${min} to ${max}.`);
  }
  return value;
}

export function optionalNumber(body: JsonObject, key: string): number | undefined {
  const value = body[key];
  if (value === undefined || value === null) return undefined;
  if (typeof value !== "number" || !Number.isFinite(value)) throw new HttpError(400, `${key} must be a number.`);
  return value;
}
