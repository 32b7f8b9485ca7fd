// The audition page's downloads and the server's caching: a download keeps
// every letter of the sound's name, and each of the page's files is fetched
// once and taken from the cache on a reload.
//
//   node --test tests/web/page_download_test.mjs
import fs from 'node:fs';
import path from 'node:path';
import {test, after, before} from 'node:test';
import assert from 'node:assert/strict';

import {
  limit_ms, browser, url, fixtures, start_fixture, end_fixture, open_page, assert_accessible, choose_file,
  download
} from './lib/page_fixture.mjs';

before(start_fixture);
after(end_fixture);

test('a download keeps every letter of the name and says when it is ready', async () => {
  const names = await (async () => {
    const page = await open_page();
    const result = await page.evaluate(() => ['Café été.wav', '音.wav', 'a/b:c?.flac', '.wav', 'x'].map(window.ombrel_audition.download_name));
    await page.close();
    return result;
  })();
  assert.deepEqual(names, ['Café été-ombrel.wav', '音-ombrel.wav', 'a-b-c--ombrel.wav', 'sound-ombrel.wav', 'x-ombrel.wav']);
  for (const name of ['Café été.wav', '音.wav']) {
    const input = path.join(fixtures, name);
    fs.copyFileSync(path.join(fixtures, 'noise-44100-mono.wav'), input);
    const page = await open_page();
    await choose_file(page, input);
    const saved = await download(page);
    assert.equal(saved.name, `${name.replace(/\.wav$/, '')}-ombrel.wav`);
    fs.rmSync(saved.file);
    await page.waitForFunction(() => /is ready/.test(document.getElementById('download-status').textContent));
    await assert_accessible(page, 'a download made');
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

test('each file is fetched once, and a reload takes them from the cache after asking', async () => {
  // A context of its own: a cache that no other test has filled.
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  page.setDefaultTimeout(limit_ms);
  const fetched = [];
  // From the server: the blobs the page makes of what it fetched are not fetches.
  page.on('response', (response) => response.url().startsWith(url) && fetched.push({url: response.url(), status: response.status(), cached: response.fromCache(),
    encoding: response.headers()['content-encoding']}));
  await page.goto(url);
  await page.waitForSelector('body[data-ready=true]');
  const urls = fetched.map((f) => f.url);
  assert.deepEqual(urls.filter((u, i) => urls.indexOf(u) !== i), [], 'fetched twice');
  for (const name of ['main.js', 'engine.js', 'ombrel-engine.wasm', 'reverb-worklet.js', 'render-worker.js'])
    assert.ok(urls.some((u) => u.endsWith(`/${name}`)), `${name} was not fetched`);
  // Chromium asks for brotli over HTTPS only: gzip here.
  for (const f of fetched) assert.ok(['br', 'gzip'].includes(f.encoding), `${f.url}: ${f.encoding}`);
  fetched.length = 0;
  await page.reload();
  await page.waitForSelector('body[data-ready=true]');
  // Asked for again, each of them, and answered unchanged.
  assert.deepEqual(fetched.map((f) => f.url).sort(), urls.slice().sort(), 'the reload asked for other files');
  for (const f of fetched) assert.ok(f.status === 304 || f.cached, `${f.url}: ${f.status}`);
  await context.close();
});
