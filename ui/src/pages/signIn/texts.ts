// Texts of the sign-in screens, used as they stand.

export const signInTexts = {
  restoring: 'Restoring session...',
  connectionProblem: 'Connection Problem',
  reconnectDefault:
    "We couldn't reach the Veltora server. Your session is still saved, just reconnect when you're back online.",
  tryAgain: 'Try Again',
  runDiagnostic: 'Run Diagnostic',
  signOutInstead: 'Sign out instead',
  welcomeTo: 'Welcome to',
  productLine: 'Veltora Utility',
  welcomeLine: 'Manage your tweaks, launcher access, and utility tools from one place.',
  connectHeading: 'Connect your Discord',
  connectDiscord: 'Connect Discord',
  testConnection: 'Test Connection',
  waitingHeading: 'Waiting for Discord',
  listening: 'Listening for approval...',
  openVerification: 'Open Verification Page',
  restartLogin: 'Restart Login',
  codeTooltip: 'Verification code (only needed if Discord asks)',
} as const;
