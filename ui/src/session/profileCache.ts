// The latest `me` record in local storage, so the frame can show before the first heartbeat answers.
import type { LauncherMe } from '../api/types';

export const PROFILE_CACHE_KEY = 'vlx_me_cache_v1';

export type ProfileStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

export function isLauncherMe(value: unknown): value is LauncherMe {
  if (typeof value !== 'object' || value === null) return false;
  const user = (value as { user?: unknown }).user;
  return typeof user === 'object' && user !== null && typeof (user as { username?: unknown }).username === 'string';
}

export function readProfileCache(storage: ProfileStorage | undefined): LauncherMe | null {
  try {
    const text = storage?.getItem(PROFILE_CACHE_KEY);
    if (!text) return null;
    const value: unknown = JSON.parse(text);
    return isLauncherMe(value) ? value : null;
  } catch {
    return null;
  }
}

export function writeProfileCache(storage: ProfileStorage | undefined, me: LauncherMe): void {
  try {
    storage?.setItem(PROFILE_CACHE_KEY, JSON.stringify(me));
  } catch {
    // A full or refused storage only costs the quick start of the next launch.
  }
}

export function removeProfileCache(storage: ProfileStorage | undefined): void {
  try {
    storage?.removeItem(PROFILE_CACHE_KEY);
  } catch {
    // As above.
  }
}
