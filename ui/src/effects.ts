// The outside world the page's logic modules touch, passed in so tests can hand in fakes.

export type TimerHandle = ReturnType<typeof globalThis.setTimeout>;

export interface Timers {
  setTimeout(callback: () => void, ms: number): TimerHandle;
  clearTimeout(handle: TimerHandle): void;
  setInterval(callback: () => void, ms: number): TimerHandle;
  clearInterval(handle: TimerHandle): void;
}

/** Milliseconds since 1970, like Date.now(). */
export type Clock = () => number;

/** The web view's online flag; true when it cannot be read. */
export type OnlineCheck = () => boolean;

// Looked up at each call, so fake timers installed after creation still take effect.
export const browserTimers: Timers = {
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => {
    globalThis.clearTimeout(handle);
  },
  setInterval: (callback, ms) => globalThis.setInterval(callback, ms),
  clearInterval: (handle) => {
    globalThis.clearInterval(handle);
  },
};

export const systemClock: Clock = () => Date.now();

export const browserOnline: OnlineCheck = () => {
  try {
    return (globalThis.navigator as Navigator | undefined)?.onLine !== false;
  } catch {
    return true;
  }
};

export function sleep(timers: Timers, ms: number): Promise<void> {
  return new Promise((resolve) => {
    timers.setTimeout(resolve, ms);
  });
}

/** Text of a failure for logs: an Error's message, else the fallback (native failures are plain strings). */
export function errorText(reason: unknown, fallback: string): string {
  return reason instanceof Error && reason.message !== '' ? reason.message : fallback;
}
