import { settings } from 'virtual:veltora-settings';
import { failureText, type Platform } from './platform';
import { SignedInHome } from './frame/SignedInHome';
import { TitleBar } from './frame/TitleBar';
import { useShellVersion } from './frame/useShellVersion';
import { SignInScreens } from './pages/signIn/SignInScreens';
import type { SessionController } from './session/controller';
import { SessionProvider, useSession } from './session/SessionProvider';

export type AppPlatform = Pick<Platform, 'appVersion' | 'minimizeWindow' | 'closeWindow' | 'startDragging'>;

export interface AppProps {
  platform: AppPlatform;
  session: SessionController;
  /** Runs once before the session is restored (the diagnostic queue starts there). */
  beforeBoot?: () => void;
}

const OFFLINE_BANNER = "You're offline. Some features are unavailable until your connection returns.";

function reportWindowFailure(action: string) {
  return (reason: unknown) => {
    // Window actions fail quietly for the user.
    console.warn(`Window ${action} failed: ${failureText(reason)}`);
  };
}

function Content({ platform }: { platform: AppPlatform }) {
  const version = useShellVersion(platform.appVersion);
  const { session, controller } = useSession();
  const { phase } = session;

  let content = null;
  if (phase !== 'signed_in') {
    content = (
      <SignInScreens
        productName={settings.productName}
        version={version}
        phase={phase}
        error={session.error}
        busy={session.busy}
        offline={session.offline}
        deviceStart={session.deviceStart}
        diagnosticShown={session.diagnosticShown}
        diagnostic={session.diagnostic}
        onTryAgain={() => void controller.bootSession()}
        onRunDiagnostic={() => void controller.runDiagnostic()}
        onForceSignOut={() => void controller.forceSignOut()}
        onSignIn={() => void controller.startSignIn()}
        onOpenVerification={(url) => void controller.openLink(url)}
      />
    );
  } else if (session.me) {
    content = (
      <SignedInHome
        username={session.me.user.username}
        error={session.error}
        busy={session.busy}
        onRefresh={() => void controller.refreshData()}
        onSignOut={() => void controller.signOut()}
      />
    );
  }

  return (
    <>
      {session.offline && (
        <div className="offline-banner" role="status">
          {OFFLINE_BANNER}
        </div>
      )}
      {content}
    </>
  );
}

export function App({ platform, session, beforeBoot }: AppProps) {
  return (
    <div className="app">
      <TitleBar
        title={settings.productName}
        onMinimize={() => void platform.minimizeWindow().catch(reportWindowFailure('minimize'))}
        onClose={() => void platform.closeWindow().catch(reportWindowFailure('close'))}
        onDragStart={() => void platform.startDragging().catch(reportWindowFailure('drag'))}
      />
      <SessionProvider controller={session} {...(beforeBoot ? { beforeBoot } : {})}>
        <Content platform={platform} />
      </SessionProvider>
    </div>
  );
}
