import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { startDiagnosticQueue } from './diagnostics';
import { startPlatform } from './platform';
import { createPageServices } from './session/pageSession';
import './styles/theme.css';
import './styles/app.css';

// Before the first render, so the dev host's token leaves the address bar at once.
const platform = startPlatform();
const { session } = createPageServices(platform);

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App platform={platform} session={session} beforeBoot={startDiagnosticQueue} />
    </StrictMode>,
  );
}
