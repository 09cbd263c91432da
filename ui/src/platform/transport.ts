// What the page needs from a transport: call a command, hear events.
import type { EventHandler } from './events';

export interface Transport {
  /** Resolves to the command's value (null for "nothing"); rejects with the error string. */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a native event; the returned function ends that subscription. */
  listen(event: string, handler: EventHandler): () => void;
}
