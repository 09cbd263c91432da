// `npm run dev` against a running `veltora-devhost serve`: the Vite server forwards
// the bridge paths to the host named by VELTORA_DEVHOST_URL (for example
// http://127.0.0.1:4545). Open the dev page with the host's `#token=<token>` fragment.
import type { IncomingMessage } from 'node:http';
import type { ProxyOptions } from 'vite';

/**
 * The host refuses foreign origins. A call made by the dev page itself (its Origin
 * is the dev server's own address) is vouched for as the host's own origin; any
 * other Origin is passed on unchanged, so the host still refuses it.
 */
export function forwardedOrigin(req: Pick<IncomingMessage, 'headers'>, target: string): string | undefined {
  const { origin, host } = req.headers;
  if (origin === undefined || host === undefined) return origin;
  return origin === `http://${host}` ? new URL(target).origin : origin;
}

export function devhostProxy(target: string | undefined): Record<string, ProxyOptions> {
  if (!target) return {};
  const options: ProxyOptions = {
    target,
    changeOrigin: true,
    configure(proxy) {
      proxy.on('proxyReq', (proxyReq, req) => {
        const origin = forwardedOrigin(req, target);
        if (origin !== undefined) proxyReq.setHeader('origin', origin);
      });
    },
  };
  return { '/ipc': options, '/events': options };
}
