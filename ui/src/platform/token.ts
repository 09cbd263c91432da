// The dev host's access token: handed over once in the address fragment
// (#token=…), then kept for this tab so a reload still reaches the host.

export const TOKEN_STORAGE_KEY = 'vlx_devhost_token_v1';

export interface TokenSources {
  location: Pick<Location, 'hash' | 'pathname' | 'search'>;
  history: Pick<History, 'replaceState' | 'state'>;
  /** Tab-scoped storage; undefined when the browser refuses access to it. */
  storage: Pick<Storage, 'getItem' | 'setItem'> | undefined;
}

export function takeDevhostToken({ location, history, storage }: TokenSources): string | null {
  const params = new URLSearchParams(location.hash.replace(/^#/, ''));
  const fromFragment = params.get('token');
  if (fromFragment) {
    try {
      storage?.setItem(TOKEN_STORAGE_KEY, fromFragment);
    } catch {
      // Storage full or denied: this load still works, a reload will not.
    }
    // Keep the token out of the address bar, bookmarks and screenshots.
    params.delete('token');
    const rest = params.toString();
    history.replaceState(history.state, '', `${location.pathname}${location.search}${rest ? `#${rest}` : ''}`);
    return fromFragment;
  }
  try {
    const stored = storage?.getItem(TOKEN_STORAGE_KEY);
    if (stored) return stored;
    return null;
  } catch {
    return null;
  }
}
