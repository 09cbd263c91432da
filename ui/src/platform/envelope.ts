// The one reply shape of every native command, whatever the transport.

export type Envelope = { ok: true; value: unknown } | { ok: false; error: string };

/**
 * Failures reach callers as the native side's plain error string, not as an Error:
 * the page tells "native text" from "page failure" by that difference.
 */
export type BridgeError = string;

/** Rejects a bridge call with its error string (see BridgeError). */
export function bridgeFailure(message: BridgeError): never {
  // eslint-disable-next-line @typescript-eslint/only-throw-error -- the contract is a plain string
  throw message;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Returns the envelope's value, or throws its error string; a malformed reply becomes an error string too. */
export function unwrapEnvelope(reply: unknown, command: string): unknown {
  if (isRecord(reply) && reply.ok === true) return reply.value ?? null;
  if (isRecord(reply) && reply.ok === false && typeof reply.error === 'string') {
    return bridgeFailure(reply.error);
  }
  return bridgeFailure(`Bridge returned a malformed reply for ${command}.`);
}

/** Text of any failure: the string itself, an Error's message, or the fallback. */
export function failureText(reason: unknown, fallback = 'unknown error'): string {
  if (typeof reason === 'string' && reason.trim() !== '') return reason;
  if (reason instanceof Error && reason.message.trim() !== '') return reason.message;
  return fallback;
}
