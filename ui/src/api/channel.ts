// Release channel and platform identifier sent with the heartbeat, update and sign-in calls.

export const PLATFORM_ID = 'windows-x64';

const DEV_VERSION = /^0\.2\.\d+(?:[.+-].*)?$/;

/** Versions 0.2.x (with any suffix) are on the "dev" channel, everything else "stable". */
export function releaseChannelFor(version: string): 'dev' | 'stable' {
  const bare = version.trim().replace(/^[vV]/, '');
  return DEV_VERSION.test(bare) ? 'dev' : 'stable';
}
