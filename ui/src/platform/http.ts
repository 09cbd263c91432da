// Transport in a browser against `veltora-devhost serve`: token-authenticated
// POST /ipc/<command> for calls, Server-Sent Events from /events for events.
import { bridgeFailure, failureText, unwrapEnvelope } from './envelope';
import { EventHub } from './events';
import type { Transport } from './transport';

export const TOKEN_HEADER = 'X-Veltora-Token';

/** The parts of EventSource this transport uses, so tests can hand in a fake. */
export interface EventStream {
  addEventListener(type: string, listener: (event: MessageEvent<string>) => void): void;
  removeEventListener(type: string, listener: (event: MessageEvent<string>) => void): void;
}

export interface HttpTransportOptions {
  token: string;
  /** Origin of the host; empty for the page's own origin. */
  baseUrl?: string;
  fetch: typeof fetch;
  openEventStream: (url: string) => EventStream;
}

export function createHttpTransport(options: HttpTransportOptions): Transport {
  const { token, fetch: fetchImpl } = options;
  const base = options.baseUrl ?? '';

  // Opened at start, not at the first listen, so events a command emits right
  // after a subscription are not lost while the stream is still connecting.
  const stream = options.openEventStream(`${base}/events?token=${encodeURIComponent(token)}`);
  const hub = new EventHub(
    (event) => {
      stream.addEventListener(event, onMessage);
    },
    (event) => {
      stream.removeEventListener(event, onMessage);
    },
  );
  function onMessage(message: MessageEvent<string>): void {
    let payload: unknown;
    try {
      payload = JSON.parse(message.data);
    } catch {
      console.error(`Native event ${message.type} carried malformed JSON; dropped.`);
      return;
    }
    hub.emit(message.type, payload);
  }

  return {
    async invoke(command, args) {
      let response: Response;
      try {
        response = await fetchImpl(`${base}/ipc/${encodeURIComponent(command)}`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', [TOKEN_HEADER]: token },
          body: JSON.stringify(args),
        });
      } catch (error) {
        return bridgeFailure(`Bridge call ${command} failed: ${failureText(error)}`);
      }
      if (response.status !== 200) {
        return bridgeFailure(`Bridge call ${command} failed with HTTP status ${String(response.status)}.`);
      }
      let reply: unknown;
      try {
        reply = await response.json();
      } catch {
        return bridgeFailure(`Bridge returned a malformed reply for ${command}.`);
      }
      return unwrapEnvelope(reply, command);
    },
    listen: (event, handler) => hub.add(event, handler),
  };
}
