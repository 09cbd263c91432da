// Fan-out of native events to page subscribers; shared by every transport.

export type EventHandler = (payload: unknown) => void;

export class EventHub {
  // Each subscription is its own object so the same handler can be subscribed twice
  // and each unlisten removes exactly its own subscription.
  private readonly subscriptions = new Map<string, Set<{ handler: EventHandler }>>();

  constructor(
    private readonly onFirst: (event: string) => void = () => undefined,
    private readonly onLast: (event: string) => void = () => undefined,
  ) {}

  add(event: string, handler: EventHandler): () => void {
    let set = this.subscriptions.get(event);
    if (!set) {
      set = new Set();
      this.subscriptions.set(event, set);
      this.onFirst(event);
    }
    const subscription = { handler };
    set.add(subscription);
    return () => {
      const current = this.subscriptions.get(event);
      if (!current?.delete(subscription) || current.size > 0) return;
      this.subscriptions.delete(event);
      this.onLast(event);
    };
  }

  emit(event: string, payload: unknown): void {
    const set = this.subscriptions.get(event);
    if (!set) return;
    for (const { handler } of [...set]) {
      try {
        handler(payload);
      } catch (error) {
        // One faulty subscriber must not keep the event from the others.
        console.error(`Handler for native event ${event} failed:`, error);
      }
    }
  }
}
