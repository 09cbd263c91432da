import { useEffect, useState } from 'react';
import { failureText } from '../platform';

export type ShellVersion =
  | { status: 'loading' }
  | { status: 'ready'; version: string }
  | { status: 'failed'; error: string };

/** The running launcher's version, asked of the shell once. */
export function useShellVersion(readVersion: () => Promise<string>): ShellVersion {
  const [state, setState] = useState<ShellVersion>({ status: 'loading' });
  useEffect(() => {
    let live = true;
    readVersion().then(
      (version) => {
        if (live) setState({ status: 'ready', version });
      },
      (reason: unknown) => {
        if (live) setState({ status: 'failed', error: failureText(reason) });
      },
    );
    return () => {
      live = false;
    };
  }, [readVersion]);
  return state;
}
