// User-facing texts of sign-in and session, used as they stand.

export const texts = {
  somethingWentWrong: 'Something went wrong.',
  sessionExpired: 'Your session expired. Please sign in again.',
  loginEnded: (status: string) => `Login was ${status}. Please try again.`,
  approvedWithoutTokens: 'Login approved but no tokens returned. Try again.',
  getStartedFailed: 'Could not save Get Started confirmation.',
  targetUrlEmpty: 'Target URL is empty.',
  targetUrlNotWeb: 'Only web links can be opened.',
  browserOpenFailed: 'Could not open your browser automatically.',
  pageOpenFailed: 'Could not open page.',
  diagnosticFailed: 'Diagnostic failed to run',
} as const;
