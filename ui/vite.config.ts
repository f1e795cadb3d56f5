import { defineConfig } from 'vite';

// The built interface is embedded into the app and served under a strict
// content security policy: one module script and one stylesheet on the page,
// every file from our own origin, nothing inlined as data: URLs (fonts would be
// refused), and no preload helper injecting tags at run time.
export default defineConfig({
  publicDir: false,
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: false,
    sourcemap: false,
    reportCompressedSize: false,
  },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
});
