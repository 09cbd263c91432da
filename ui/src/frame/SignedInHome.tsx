// The signed-in view until the application frame with its sidebar and pages takes this place.
import { InlineAlert } from '../components/InlineAlert';
import type { PageError } from '../session/describeFailure';

export interface SignedInHomeProps {
  username: string;
  error: PageError | null;
  busy: boolean;
  onRefresh: () => void;
  onSignOut: () => void;
}

export function SignedInHome({ username, error, busy, onRefresh, onSignOut }: SignedInHomeProps) {
  return (
    <main className="home page-enter">
      <h1 className="home-title">Welcome back, {username || 'User'}</h1>
      <p className="signin-text">One clean control center for performance, diagnostics and tweaks.</p>
      {error && <InlineAlert message={error.message} />}
      <div className="home-actions">
        <button type="button" className="btn btn-primary" disabled={busy} onClick={onRefresh}>
          Refresh
        </button>
        <button type="button" className="btn" disabled={busy} onClick={onSignOut}>
          Sign out
        </button>
      </div>
    </main>
  );
}
