// Serves the page's folder on 127.0.0.1 only (an audio worklet cannot load
// from file://):
//   node web/serve.mjs [FOLDER] [--port N]
// FOLDER defaults to build-wasm/page, N to 8000 (0: any free port). Only files
// inside the folder are served, and only to GET and HEAD.
import {createReadStream} from 'node:fs';
import {realpath, stat} from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';

const content_types = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.wav': 'audio/wav',
};

// The file a request names inside `root`, or null: no escape from the
// folder, by dots or by links.
async function file_for(root, url) {
  let pathname;
  try {
    pathname = decodeURIComponent(new URL(url, 'http://127.0.0.1').pathname);
  } catch {
    return null;
  }
  if (pathname.includes('\0')) return null;
  if (pathname.endsWith('/')) pathname += 'index.html';
  const candidate = path.join(root, path.normalize(pathname));
  try {
    const real = await realpath(candidate);
    if (real !== root && !real.startsWith(root + path.sep)) return null;
    const info = await stat(real);
    return info.isFile() ? {file: real, size: info.size} : null;
  } catch {
    return null;
  }
}

// Starts serving `folder`; resolves to the server once it listens.
export async function start_server(folder, port = 0) {
  const root = await realpath(folder);
  const server = http.createServer(async (request, response) => {
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      response.writeHead(405, {Allow: 'GET, HEAD'}).end();
      return;
    }
    const found = await file_for(root, request.url);
    if (!found) {
      response.writeHead(404, {'Content-Type': 'text/plain'}).end('not found\n');
      return;
    }
    response.writeHead(200, {
      'Content-Type': content_types[path.extname(found.file)] || 'application/octet-stream',
      'Content-Length': found.size,
      'Cache-Control': 'no-cache',
      'X-Content-Type-Options': 'nosniff',
    });
    if (request.method === 'HEAD') response.end();
    else createReadStream(found.file).pipe(response);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return server;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const args = process.argv.slice(2);
  const port_at = args.indexOf('--port');
  const port = port_at >= 0 ? Number(args.splice(port_at, 2)[1]) : 8000;
  const folder = args[0] || 'build-wasm/page';
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    console.error(`serve.mjs: --port takes 0 to 65535`);
    process.exit(2);
  }
  start_server(folder, port).then(
    (server) => console.log(`serving ${folder} at http://127.0.0.1:${server.address().port}/`),
    (error) => {
      console.error(`serve.mjs: ${error.message}`);
      process.exit(1);
    });
}
