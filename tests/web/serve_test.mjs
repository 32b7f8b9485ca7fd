// The page's server answers only for files inside its folder, on 127.0.0.1.
//   node --test tests/web/serve_test.mjs
import assert from 'node:assert/strict';
import {execFileSync, spawn} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {fileURLToPath} from 'node:url';
import zlib from 'node:zlib';

import {start_server} from '../../web/serve.mjs';

const serve_script = fileURLToPath(new URL('../../web/serve.mjs', import.meta.url));
const sizes_script = fileURLToPath(new URL('../../web/page_sizes.mjs', import.meta.url));

let folder;
let server;

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrel-serve-'));
  fs.mkdirSync(path.join(folder, 'page'));
  fs.writeFileSync(path.join(folder, 'page/index.html'), '<p>page</p>');
  fs.writeFileSync(path.join(folder, 'page/engine.wasm'), 'wasm');
  fs.writeFileSync(path.join(folder, 'page/main.js'), 'export const text = "page";\n'.repeat(200));
  fs.writeFileSync(path.join(folder, 'secret.txt'), 'outside');
  fs.symlinkSync(path.join(folder, 'secret.txt'), path.join(folder, 'page/link.txt'));
  server = await start_server(path.join(folder, 'page'), 0);
});

after(() => {
  server.close();
  fs.rmSync(folder, {recursive: true, force: true});
});

// A raw request: the path goes out exactly as written, dots and all.
function get(request_path, method = 'GET', headers = {}, port = server.address().port) {
  return new Promise((resolve, reject) => {
    const request = http.request({host: '127.0.0.1', port, path: request_path, method, headers}, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => {
        const bytes = Buffer.concat(chunks);
        resolve({status: response.statusCode, type: response.headers['content-type'], headers: response.headers, bytes, body: bytes.toString()});
      });
    });
    request.on('error', reject);
    request.end();
  });
}

test('it listens on 127.0.0.1 only', () => {
  assert.equal(server.address().address, '127.0.0.1');
});

test('files inside the folder, with their types', async () => {
  for (const [request_path, type, body] of [
    ['/', 'text/html; charset=utf-8', '<p>page</p>'],
    ['/index.html', 'text/html; charset=utf-8', '<p>page</p>'],
    ['/engine.wasm?v=1', 'application/wasm', 'wasm'],
  ]) {
    const answer = await get(request_path);
    assert.deepEqual([answer.status, answer.type, answer.body], [200, type, body], request_path);
  }
});

test('nothing outside the folder, however the path is written', async () => {
  for (const request_path of ['/../secret.txt', '/%2e%2e/secret.txt', '/..%2fsecret.txt', '/%2e%2e%5csecret.txt',
    '/link.txt', '/missing.html', '/%00', '/%zz', '//etc/passwd'])
    assert.equal((await get(request_path)).status, 404, request_path);
});

test('only GET and HEAD', async () => {
  assert.equal((await get('/index.html', 'HEAD')).status, 200);
  assert.equal((await get('/index.html', 'POST')).status, 405);
  assert.equal((await get('/index.html', 'PUT')).status, 405);
});

test('text and the engine go out compressed as the browser accepts, and say so', async () => {
  const file = fs.readFileSync(path.join(folder, 'page/main.js'));
  for (const [accept, coding, decode] of [
    ['gzip, deflate, br', 'br', zlib.brotliDecompressSync],
    ['gzip', 'gzip', zlib.gunzipSync],
    ['br;q=0, gzip', 'gzip', zlib.gunzipSync],
    ['', undefined, (b) => b],
  ]) {
    const answer = await get('/main.js', 'GET', {'Accept-Encoding': accept});
    assert.equal(answer.headers['content-encoding'], coding, accept);
    assert.equal(answer.headers.vary, 'Accept-Encoding');
    assert.equal(Number(answer.headers['content-length']), answer.bytes.length, accept);
    assert.ok(decode(answer.bytes).equals(file), `${accept}: the body is not the file`);
    if (coding) assert.ok(answer.bytes.length < file.length / 4, `${accept}: ${answer.bytes.length} bytes`);
  }
  assert.equal((await get('/engine.wasm', 'GET', {'Accept-Encoding': 'gzip'})).headers['content-encoding'], 'gzip');
});

test('a file not changed since is answered 304, by its ETag or its date; a changed one in full', async () => {
  const first = await get('/main.js');
  const {etag} = first.headers;
  const modified = first.headers['last-modified'];
  assert.ok(etag && modified);
  for (const headers of [{'If-None-Match': etag}, {'If-None-Match': `W/${etag}, "other"`}, {'If-Modified-Since': modified}]) {
    const answer = await get('/main.js', 'GET', headers);
    assert.deepEqual([answer.status, answer.bytes.length], [304, 0], JSON.stringify(headers));
  }
  assert.equal((await get('/main.js', 'GET', {'If-None-Match': '"other"'})).status, 200);
  fs.writeFileSync(path.join(folder, 'page/main.js'), 'export const text = "changed";\n');
  const changed = await get('/main.js', 'GET', {'If-None-Match': etag});
  assert.deepEqual([changed.status, changed.body], [200, 'export const text = "changed";\n']);
  assert.notEqual(changed.headers.etag, etag);
});

// The server in a process of its own, so that a failure that stopped it
// shows as a request refused: as nobody when the tests run as root (root
// reads any file), from a copy of the script that nobody can read.
async function serve_apart(page_folder) {
  const script = path.join(folder, 'serve.mjs');
  fs.copyFileSync(serve_script, script);
  for (const entry of [folder, page_folder, script]) fs.chmodSync(entry, fs.statSync(entry).isDirectory() ? 0o755 : 0o644);
  const command = [process.execPath, script, page_folder, '--port', '0'];
  const child = process.getuid?.() === 0 ? spawn('runuser', ['-u', 'nobody', '--', ...command], {stdio: ['ignore', 'pipe', 'pipe']})
    : spawn(command[0], command.slice(1), {stdio: ['ignore', 'pipe', 'pipe']});
  let output = '';
  const port = await new Promise((resolve, reject) => {
    const seen = (chunk) => {
      output += chunk;
      const listening = output.match(/at http:\/\/127\.0\.0\.1:(\d+)\//);
      if (listening) resolve(Number(listening[1]));
    };
    child.stdout.on('data', seen);
    child.stderr.on('data', seen);
    child.on('exit', (code) => reject(new Error(`the server stopped (${code}): ${output}`)));
  });
  return {port, child, output: () => output};
}

test('a file that cannot be read is answered, and the server goes on serving', async () => {
  const page_folder = path.join(folder, 'page');
  // Unreadable to the server's user.
  const locked = path.join(page_folder, 'locked.js');
  fs.writeFileSync(locked, 'export const locked = true;\n');
  fs.chmodSync(locked, 0o000);
  // Beyond what node reads into one buffer (2 GiB): a sparse file takes no room.
  const huge = path.join(page_folder, 'huge.wav');
  fs.closeSync(fs.openSync(huge, 'w'));
  fs.truncateSync(huge, 3 * 2 ** 30);
  const apart = await serve_apart(page_folder);
  try {
    for (const [request_path, status] of [['/locked.js', 403], ['/huge.wav', 500], ['/locked.js', 403], ['/index.html', 200]]) {
      const answer = await get(request_path, 'GET', {}, apart.port).catch((error) => ({status: `${error.message}; ${apart.output()}`}));
      assert.equal(answer.status, status, request_path);
    }
  } finally {
    apart.child.kill();
    fs.rmSync(locked);
    fs.rmSync(huge);
  }
});

test('the table of the page\'s sizes gives what the server sends of each file', async () => {
  const sizes = path.join(folder, 'sizes');
  fs.mkdirSync(sizes);
  fs.writeFileSync(path.join(sizes, 'index.html'), '<p>page</p>\n'.repeat(100));
  fs.writeFileSync(path.join(sizes, 'main.js'), 'export const text = "page";\n'.repeat(200));
  // A type the server sends as it is, though it would compress well.
  fs.writeFileSync(path.join(sizes, 'picture.png'), Buffer.alloc(5000, 7));
  const table = execFileSync(process.execPath, [sizes_script, sizes], {encoding: 'utf8'});
  const count = (text) => Number(text.replace(/ \(as it is\)$/, '').replaceAll(',', ''));
  const rows = new Map(table.split('\n').filter((line) => /^\| (`|\*\*)/.test(line)).map((line) => {
    const [name, ...columns] = line.split('|').slice(1, -1).map((cell) => cell.trim().replace(/^(`|\*\*)|(`|\*\*)$/g, ''));
    return [name, columns.map(count)];
  }));
  assert.deepEqual([...rows.keys()], ['index.html', 'main.js', 'picture.png', 'all']);
  const other = await start_server(sizes, 0);
  try {
    const sums = [0, 0, 0];
    for (const name of ['index.html', 'main.js', 'picture.png']) {
      const sent = [];
      for (const accept of ['', 'gzip', 'br']) {
        const answer = await get(`/${name}`, 'GET', {'Accept-Encoding': accept}, other.address().port);
        sent.push(Number(answer.headers['content-length']));
      }
      assert.deepEqual(rows.get(name), sent, name);
      sent.forEach((n, i) => { sums[i] += n; });
    }
    assert.deepEqual(rows.get('all'), sums);
  } finally {
    other.close();
  }
});
