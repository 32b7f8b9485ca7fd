// Serves the page's folder on 127.0.0.1 only (an audio worklet cannot load
// from file://):
//   node web/serve.mjs [FOLDER] [--port N]
// FOLDER defaults to build-wasm/page, N to 8000 (0: any free port). Only files
// inside the folder are served, and only to GET and HEAD. Each answer carries
// an ETag and Last-Modified, so that a reload transfers only what changed
// (304 otherwise), and text and the engine go out compressed (brotli or
// gzip, as the browser accepts), compressed once per version of the file.
import {readFile, realpath, stat} from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';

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
    return info.isFile() ? {file: real, size: info.size, modified: info.mtime} : null;
  } catch {
    return null;
  }
}

// The types sent compressed; the others (pictures, sounds) go as they are.
export const compressible = new Set(['.html', '.css', '.js', '.mjs', '.wasm']);

// The compressed forms the server sends of a file's bytes, {br, gzip}; none
// for a type sent as it is.
export function encoded_forms(file, bytes) {
  if (!compressible.has(path.extname(file))) return {};
  return {
    br: zlib.brotliCompressSync(bytes, {params: {[zlib.constants.BROTLI_PARAM_QUALITY]: 11}}),
    gzip: zlib.gzipSync(bytes, {level: 9}),
  };
}

// The file's bytes and its compressed forms, kept while the file is unchanged.
const versions = new Map();

async function version_of(found) {
  const tag = `"${found.size.toString(16)}-${found.modified.getTime().toString(16)}"`;
  const held = versions.get(found.file);
  if (held && held.tag === tag) return held;
  const bytes = await readFile(found.file);
  const version = {tag, bytes, encoded: encoded_forms(found.file, bytes)};
  versions.set(found.file, version);
  return version;
}

// The coding to send: brotli, else gzip, of those the request accepts (a
// coding given q=0 is refused); null for the file as it is.
function chosen_coding(version, accept) {
  const accepted = new Set();
  for (const part of (accept || '').split(',')) {
    const [name, ...options] = part.trim().split(';').map((s) => s.trim());
    if (!options.some((o) => /^q=0(\.0*)?$/.test(o))) accepted.add(name);
  }
  for (const coding of ['br', 'gzip']) if (version.encoded[coding] && accepted.has(coding)) return coding;
  return null;
}

function not_modified(request, version, modified) {
  const tags = request.headers['if-none-match'];
  if (tags) return tags.split(',').some((t) => t.trim().replace(/^W\//, '') === version.tag);
  const since = Date.parse(request.headers['if-modified-since'] || '');
  return Number.isFinite(since) && Math.floor(modified.getTime() / 1000) * 1000 <= since;
}

// A file found that cannot be read (removed by a rebuild since its stat, or
// unreadable to the server's user), or any other failure, is answered, and
// the server goes on serving.
function failure_status(error) {
  if (error.code === 'ENOENT' || error.code === 'ENOTDIR') return 404;
  if (error.code === 'EACCES' || error.code === 'EPERM') return 403;
  return 500;
}

function answer_failure(response, error) {
  if (response.headersSent) {
    response.destroy();
    return;
  }
  const status = failure_status(error);
  response.writeHead(status, {'Content-Type': 'text/plain'}).end(`${http.STATUS_CODES[status].toLowerCase()}\n`);
}

// Answers one request for a file of `root`.
async function answer(root, request, response) {
  if (request.method !== 'GET' && request.method !== 'HEAD') {
    response.writeHead(405, {Allow: 'GET, HEAD'}).end();
    return;
  }
  const found = await file_for(root, request.url);
  if (!found) {
    response.writeHead(404, {'Content-Type': 'text/plain'}).end('not found\n');
    return;
  }
  const version = await version_of(found);
  const headers = {
    'Cache-Control': 'no-cache',
    ETag: version.tag,
    'Last-Modified': found.modified.toUTCString(),
    Vary: 'Accept-Encoding',
    'X-Content-Type-Options': 'nosniff',
  };
  if (not_modified(request, version, found.modified)) {
    response.writeHead(304, headers).end();
    return;
  }
  const coding = chosen_coding(version, request.headers['accept-encoding']);
  const body = coding ? version.encoded[coding] : version.bytes;
  if (coding) headers['Content-Encoding'] = coding;
  headers['Content-Type'] = content_types[path.extname(found.file)] || 'application/octet-stream';
  headers['Content-Length'] = body.length;
  response.writeHead(200, headers);
  response.end(request.method === 'HEAD' ? undefined : body);
}

// Starts serving `folder`; resolves to the server once it listens.
export async function start_server(folder, port = 0) {
  const root = await realpath(folder);
  const server = http.createServer((request, response) => {
    answer(root, request, response).catch((error) => answer_failure(response, error));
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
