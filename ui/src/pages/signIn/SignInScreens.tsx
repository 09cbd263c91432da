// The panels shown while nobody is signed in: restoring, reconnect, signed out, waiting for approval.
import { LoaderCircle, WifiOff } from 'lucide-react';
import type { ReactNode } from 'react';
import type { ConnectionDiagnosticResult, DeviceStartRecord } from '../../api';
import { channelMarks, logoUrl } from '../../brand';
import { DiagnosticBox } from '../../components/DiagnosticBox';
import { InlineAlert } from '../../components/InlineAlert';
import type { ShellVersion } from '../../frame/useShellVersion';
import type { PageError } from '../../session/describeFailure';
import type { SessionPhase } from '../../session/controller';
import { signInTexts as t } from './texts';

export interface SignInScreensProps {
  productName: string;
  version: ShellVersion;
  phase: Exclude<SessionPhase, 'signed_in'>;
  error: PageError | null;
  busy: boolean;
  offline: boolean;
  deviceStart: DeviceStartRecord | null;
  diagnosticShown: boolean;
  diagnostic: ConnectionDiagnosticResult | null;
  onTryAgain: () => void;
  onRunDiagnostic: () => void;
  onForceSignOut: () => void;
  onSignIn: () => void;
  onOpenVerification: (url: string) => void;
}

const discordMark = channelMarks.find((mark) => mark.name === 'Discord')?.src;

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

function Panel({ productName, wide, children }: { productName: string; wide?: boolean; children: ReactNode }) {
  return (
    <section className={wide ? 'signin-panel signin-panel-wide' : 'signin-panel'}>
      <img className="start-logo signin-logo" src={logoUrl} alt={`${productName} logo`} width={88} height={88} />
      {children}
    </section>
  );
}

function Diagnostic({ shown, result }: { shown: boolean; result: ConnectionDiagnosticResult | null }) {
  return shown && result ? <DiagnosticBox result={result} /> : null;
}

export function SignInScreens(props: SignInScreensProps) {
  const { productName, phase, error, busy, offline, deviceStart } = props;
  let body: ReactNode;

  if (phase === 'reconnect') {
    body = (
      <Panel productName={productName}>
        <WifiOff className="signin-warning-icon" size={28} aria-hidden="true" />
        <h1 className="signin-heading">{t.connectionProblem}</h1>
        <p className="signin-text">{error?.message ?? t.reconnectDefault}</p>
        <div className="signin-actions">
          <button type="button" className="btn btn-primary btn-block" disabled={busy} onClick={props.onTryAgain}>
            {t.tryAgain}
          </button>
          <button type="button" className="btn btn-block" onClick={props.onRunDiagnostic}>
            {t.runDiagnostic}
          </button>
          <button type="button" className="btn btn-ghost btn-block" onClick={props.onForceSignOut}>
            {t.signOutInstead}
          </button>
        </div>
        <Diagnostic shown={props.diagnosticShown} result={props.diagnostic} />
      </Panel>
    );
  } else if (phase === 'signed_out') {
    body = (
      <div className="signin-columns">
        <Panel productName={productName} wide>
          <p className="signin-eyebrow">{t.welcomeTo}</p>
          <h1 className="signin-title">{t.productLine}</h1>
          <p className="signin-text">{t.welcomeLine}</p>
        </Panel>
        <section className="signin-panel signin-connect" aria-labelledby="signin-connect-heading">
          <h2 id="signin-connect-heading" className="signin-heading">
            {t.connectHeading}
          </h2>
          {error && <InlineAlert message={error.message} />}
          <div className="signin-actions">
            <button type="button" className="btn btn-primary btn-block" disabled={busy || offline} onClick={props.onSignIn}>
              {discordMark && <img src={discordMark} alt="" width={18} height={18} />}
              {t.connectDiscord}
            </button>
            {error?.transient && (
              <button type="button" className="btn btn-block" onClick={props.onRunDiagnostic}>
                {t.testConnection}
              </button>
            )}
          </div>
          <Diagnostic shown={props.diagnosticShown} result={props.diagnostic} />
        </section>
      </div>
    );
  } else if (phase === 'polling' && deviceStart) {
    body = (
      <Panel productName={productName}>
        <h1 className="signin-heading">{t.waitingHeading}</h1>
        <div className="signin-dots" aria-hidden="true">
          <span />
          <span />
          <span />
        </div>
        <p className="signin-text" role="status">
          {t.listening}
        </p>
        {error && <InlineAlert message={error.message} />}
        <div className="signin-actions">
          <button
            type="button"
            className="btn btn-primary btn-block"
            onClick={() => {
              props.onOpenVerification(deviceStart.verification_uri_complete);
            }}
          >
            {t.openVerification}
          </button>
          <button type="button" className="btn btn-block" disabled={busy} onClick={props.onSignIn}>
            {t.restartLogin}
          </button>
        </div>
        <p className="signin-code" title={t.codeTooltip}>
          {deviceStart.user_code}
        </p>
      </Panel>
    );
  } else {
    body = (
      <Panel productName={productName}>
        <LoaderCircle className="signin-spinner" size={28} aria-hidden="true" />
        <p className="signin-text" role="status">
          {t.restoring}
        </p>
      </Panel>
    );
  }

  return (
    <main className="signin page-enter">
      {body}
      <VersionLine version={props.version} />
    </main>
  );
}
