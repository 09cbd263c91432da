import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import { devhostProxy } from './buildtools/devProxy.ts';
import { settingsPath, settingsPlugin } from './buildtools/settings.ts';

const uiRoot = fileURLToPath(new URL('.', import.meta.url));

export default defineConfig({
  plugins: [react(), settingsPlugin(settingsPath(uiRoot))],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Every image is its own file under /assets/, as the embedded asset table expects.
    assetsInlineLimit: 0,
    // The web views support module preloads natively; the polyfill would only add code.
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        // Exactly two library chunks: the UI libraries and the page-side shell library.
        codeSplitting: {
          groups: [
            { name: 'platform', test: /[\\/]src[\\/]platform[\\/]/, priority: 20 },
            { name: 'vendor', test: /[\\/]node_modules[\\/]/, priority: 10 },
          ],
        },
      },
    },
  },
  server: {
    proxy: devhostProxy(process.env.VELTORA_DEVHOST_URL),
  },
  test: {
    include: ['tests/**/*.test.{ts,tsx}'],
    environment: 'node',
    restoreMocks: true,
  },
});
