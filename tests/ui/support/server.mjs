// A static server for the built interface on 127.0.0.1 that answers as the app's
// own scheme does: the page's content security policy on every response, the
// app's MIME types, "/" as the page, the query ignored, and 404 for anything else.
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';

export const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:; connect-src ipc: http://ipc.localhost";

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.gif': 'image/gif',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ttf': 'font/ttf',
  '.otf': 'font/otf',
  '.txt': 'text/plain; charset=utf-8',
  '.wasm': 'application/wasm',
  '.map': 'application/json',
};

export function mimeFor(path) {
  return MIME[extname(path).toLowerCase()] ?? 'application/octet-stream';
}

// A file under root for a request path, or null when the path leaves root.
function inside(root, path) {
  const full = normalize(join(root, path));
  return full === root || full.startsWith(root + sep) ? full : null;
}

// roots: [{prefix: "/", dir}] — the first whose prefix matches serves the request;
// the harness mounts its unshipped pages beside the built interface this way.
export async function startServer(roots) {
  const requests = [];
  const server = createServer(async (req, res) => {
    let path;
    try {
      path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    } catch {
      path = null;
    }
    if (path === '/') path = '/index.html';
    requests.push(path);
    const headers = { 'Content-Security-Policy': CSP };
    const root = path && roots.find((r) => path.startsWith(r.prefix));
    const file = root && inside(root.dir, path.slice(root.prefix.length - 1));
    try {
      if (!file || !(await stat(file)).isFile()) throw new Error('absent');
      const body = await readFile(file);
      res.writeHead(200, { ...headers, 'Content-Type': mimeFor(file), 'Content-Length': body.length });
      res.end(req.method === 'HEAD' ? undefined : body);
    } catch {
      res.writeHead(404, { ...headers, 'Content-Length': 0 });
      res.end();
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () =>
      new Promise((ok) => {
        server.closeAllConnections();
        server.close(ok);
      }),
  };
}
