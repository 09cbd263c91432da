// Holds the session controller for the views and feeds it the web view's network and visibility events.
import { createContext, useContext, useEffect, useSyncExternalStore, type ReactNode } from 'react';
import type { SessionController, SessionState } from './controller';

const SessionContext = createContext<SessionController | null>(null);

// Boot runs once per controller, also when React mounts the provider twice.
const booted = new WeakSet<SessionController>();

export interface SessionProviderProps {
  controller: SessionController;
  /** Runs once before the first boot (the diagnostic queue starts there). */
  beforeBoot?: () => void;
  children: ReactNode;
}

export function SessionProvider({ controller, beforeBoot, children }: SessionProviderProps) {
  useEffect(() => {
    const onOnline = () => {
      controller.networkOnline();
    };
    const onOffline = () => {
      controller.networkOffline();
    };
    const onVisibility = () => {
      controller.setVisible(document.visibilityState !== 'hidden');
    };
    window.addEventListener('online', onOnline);
    window.addEventListener('offline', onOffline);
    document.addEventListener('visibilitychange', onVisibility);
    controller.start();
    if (!booted.has(controller)) {
      booted.add(controller);
      beforeBoot?.();
      void controller.bootSession();
    }
    return () => {
      window.removeEventListener('online', onOnline);
      window.removeEventListener('offline', onOffline);
      document.removeEventListener('visibilitychange', onVisibility);
      controller.stop();
    };
  }, [controller, beforeBoot]);

  return <SessionContext.Provider value={controller}>{children}</SessionContext.Provider>;
}

export function useSession(): { session: SessionState; controller: SessionController } {
  const controller = useContext(SessionContext);
  if (!controller) throw new Error('useSession needs a SessionProvider above it.');
  const session = useSyncExternalStore(controller.subscribe, controller.getState);
  return { session, controller };
}
