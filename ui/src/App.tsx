import { settings } from 'virtual:veltora-settings';
import { failureText, type Platform } from './platform';
import { TitleBar } from './frame/TitleBar';
import { useShellVersion } from './frame/useShellVersion';
import { StartScreen } from './pages/StartScreen';

export type AppPlatform = Pick<Platform, 'appVersion' | 'minimizeWindow' | 'closeWindow' | 'startDragging'>;

function reportWindowFailure(action: string) {
  return (reason: unknown) => {
    // Window actions fail quietly for the user; the diagnostic queue will record them.
    console.warn(`Window ${action} failed: ${failureText(reason)}`);
  };
}

export function App({ platform }: { platform: AppPlatform }) {
  const version = useShellVersion(platform.appVersion);
  return (
    <div className="app">
      <TitleBar
        title={settings.productName}
        onMinimize={() => void platform.minimizeWindow().catch(reportWindowFailure('minimize'))}
        onClose={() => void platform.closeWindow().catch(reportWindowFailure('close'))}
        onDragStart={() => void platform.startDragging().catch(reportWindowFailure('drag'))}
      />
      <StartScreen productName={settings.productName} version={version} />
    </div>
  );
}
