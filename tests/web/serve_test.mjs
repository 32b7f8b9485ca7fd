// The page's server answers only for files inside its folder, on 127.0.0.1.
//   node --test tests/web/serve_test.mjs
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';

import {start_server} from '../../web/serve.mjs';

let folder;
let server;

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrel-serve-'));
  fs.mkdirSync(path.join(folder, 'page'));
  fs.writeFileSync(path.join(folder, 'page/index.html'), '<p>page</p>');
  fs.writeFileSync(path.join(folder, 'page/engine.wasm'), 'wasm');
  fs.writeFileSync(path.join(folder, 'secret.txt'), 'outside');
  fs.symlinkSync(path.join(folder, 'secret.txt'), path.join(folder, 'page/link.txt'));
  server = await start_server(path.join(folder, 'page'), 0);
});

after(() => {
  server.close();
  fs.rmSync(folder, {recursive: true, force: true});
});

// A raw request: the path goes out exactly as written, dots and all.
function get(request_path, method = 'GET') {
  return new Promise((resolve, reject) => {
    const request = http.request({host: '127.0.0.1', port: server.address().port, path: request_path, method}, (response) => {
      let body = '';
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve({status: response.statusCode, type: response.headers['content-type'], body}));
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
