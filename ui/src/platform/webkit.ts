// Transport inside the desktop window: WebKit's script message handler with reply.
import { bridgeFailure, failureText, unwrapEnvelope } from './envelope';
import { EventHub } from './events';
import type { Transport } from './transport';

export const MESSAGE_HANDLER = 'veltora';
export const EVENT_TYPE = 'veltora:event';

export interface WebkitMessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

interface WebkitWindow {
  webkit?: { messageHandlers?: Record<string, WebkitMessageHandler | undefined> };
}

export function findWebkitHandler(win: object): WebkitMessageHandler | undefined {
  const handler = (win as WebkitWindow).webkit?.messageHandlers?.[MESSAGE_HANDLER];
  return typeof handler?.postMessage === 'function' ? handler : undefined;
}

function parseReply(reply: unknown, command: string): unknown {
  // The native side may answer with the envelope as a value or as its JSON text.
  if (typeof reply !== 'string') return reply;
  try {
    return JSON.parse(reply) as unknown;
  } catch {
    return bridgeFailure(`Bridge returned a malformed reply for ${command}.`);
  }
}

export function createWebkitTransport(handler: WebkitMessageHandler, events: EventTarget): Transport {
  const hub = new EventHub();
  events.addEventListener(EVENT_TYPE, (event) => {
    const detail: unknown = (event as CustomEvent<unknown>).detail;
    if (typeof detail !== 'object' || detail === null) return;
    const { event: name, payload } = detail as { event?: unknown; payload?: unknown };
    if (typeof name === 'string') hub.emit(name, payload ?? null);
  });

  return {
    async invoke(command, args) {
      let reply: unknown;
      try {
        reply = await handler.postMessage({ cmd: command, args });
      } catch (error) {
        return bridgeFailure(`Bridge call ${command} failed: ${failureText(error)}`);
      }
      return unwrapEnvelope(parseReply(reply, command), command);
    },
    listen: (event, handler) => hub.add(event, handler),
  };
}
