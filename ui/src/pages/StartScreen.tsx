import { channelMarks, logoUrl } from '../brand';
import type { ShellVersion } from '../frame/useShellVersion';

export interface StartScreenProps {
  productName: string;
  version: ShellVersion;
}

function VersionLine({ version }: { version: ShellVersion }) {
  switch (version.status) {
    case 'loading':
      return <p className="start-version start-muted">Reading version…</p>;
    case 'ready':
      return <p className="start-version">Version {version.version}</p>;
    case 'failed':
      return (
        <p className="start-version start-error" role="alert">
          Could not read the launcher version: {version.error}
        </p>
      );
  }
}

export function StartScreen({ productName, version }: StartScreenProps) {
  return (
    <main className="start page-enter">
      <img className="start-logo" src={logoUrl} alt={`${productName} logo`} width={148} height={148} />
      <h1 className="start-title">{productName}</h1>
      <VersionLine version={version} />
      <ul className="start-channels">
        {channelMarks.map((mark) => (
          <li key={mark.name}>
            <img src={mark.src} alt={mark.name} width={28} height={28} />
          </li>
        ))}
      </ul>
    </main>
  );
}
