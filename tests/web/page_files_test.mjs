// The audition page takes the files a user gives it: FLAC, Ogg Vorbis and
// MP3 decoded by the browser at the rate they state, files it cannot play
// refused with a message, a file chosen while the engine loads taken when it
// is ready, and a sound at a rate the browser cannot play rendered at its
// rate.
//
//   node --test tests/web/page_files_test.mjs
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {test, after, before} from 'node:test';
import assert from 'node:assert/strict';

import {
  cpu_throttle, limit_ms, read_wav, write_pcm16, write_float64, browser, url, fixtures, start_fixture,
  end_fixture, open_page, wait_for_figures, assert_accessible, choose_file, drop_file, download, ombrel_render,
  wait_for_settled
} from './lib/page_fixture.mjs';

before(start_fixture);
after(end_fixture);

test('FLAC and Ogg Vorbis files, chosen or dropped, are decoded by the browser at the rate they state', async () => {
  const page = await open_page();
  for (const [name, rate_hz, channels, give] of [['noise-44100-stereo.flac', 44100, 2, choose_file], ['noise-22050-mono.ogg', 22050, 1, drop_file]]) {
    const file = path.join(fixtures, name);
    const source = channels === 2 ? 'noise-44100-stereo.wav' : 'noise-44100-mono.wav';
    execFileSync('sox', [path.join(fixtures, source), '-r', String(rate_hz), file]);
    await give(page, file);
    assert.equal(await page.$eval('#message', (e) => e.textContent), '', name);
    const {frames, decoded_by, ...sound} = await page.evaluate(() => window.ombrel_audition.sound());
    assert.deepEqual(sound, {name, rate_hz, channels});
    assert.equal(decoded_by, 'browser');
    const figures_rate = await page.$eval('#decay-note', (e) => e.textContent);
    assert.match(figures_rate, new RegExp(`at ${rate_hz} Hz`), name);
    assert.match(await page.$eval('#sound-decoder', (e) => e.textContent), /Decoded by this browser/, name);
  }
  await assert_accessible(page, 'a file the browser decoded');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('files the page cannot play are refused with a message, and the sound before them stays', async () => {
  write_pcm16(path.join(fixtures, 'empty.wav'), 48000, 1, 0, () => 0);
  write_pcm16(path.join(fixtures, 'three.wav'), 48000, 3, 0.1, () => 0.25);
  write_float64(path.join(fixtures, 'empty-double.wav'), 48000, []);
  const page = await open_page();
  const before_name = await page.$eval('#sound-name', (e) => e.textContent);
  for (const [name, expected] of [
    ['bad.wav', /“bad\.wav” cannot be played: it is not a sound this browser can decode/],
    ['empty.wav', /“empty\.wav” holds no samples/],
    ['empty-double.wav', /“empty-double\.wav” holds no samples/],
    ['three.wav', /“three\.wav” has 3 channels: this page plays mono and stereo sounds/],
  ]) {
    await choose_file(page, path.join(fixtures, name));
    assert.match(await page.$eval('#message', (e) => e.textContent), expected, name);
    assert.equal(await page.$eval('#sound-name', (e) => e.textContent), before_name, name);
  }
  assert.equal(await page.$eval('#message', (e) => e.getAttribute('role')), 'alert');
  await assert_accessible(page, 'a file refused');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('MP3s are decoded at the rate of their first frame, after an ID3v2 tag or without one', async () => {
  const page = await open_page();
  for (const [rate_hz, tag] of [[44100, true], [32000, false], [22050, true]]) {
    const name = `noise-${rate_hz}.mp3`;
    const file = path.join(fixtures, name);
    execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-i', path.join(fixtures, 'noise-44100-mono.wav'), '-ar', String(rate_hz),
      '-c:a', 'libmp3lame', ...(tag ? ['-metadata', 'title=Noise', '-id3v2_version', '3'] : ['-id3v2_version', '0']), file]);
    assert.equal(fs.readFileSync(file).toString('latin1', 0, 3) === 'ID3', tag, `${name}: the tag`);
    await choose_file(page, file);
    const sound = await page.evaluate(() => window.ombrel_audition.sound());
    assert.deepEqual([sound.name, sound.rate_hz, sound.decoded_by], [name, rate_hz, 'browser']);
    assert.match(await page.$eval('#decay-note', (e) => e.textContent), new RegExp(`at ${rate_hz} Hz`), name);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a file chosen while the engine loads is shown as waiting, and taken when the engine is ready', async () => {
  const page = await browser.newPage();
  page.setDefaultTimeout(limit_ms);
  if (cpu_throttle > 1) await page.emulateCPUThrottling(cpu_throttle);
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  // The engine held back until the file is in.
  await page.setRequestInterception(true);
  let release;
  const engine_requested = new Promise((resolve) => {
    page.on('request', (request) => {
      if (request.url().endsWith('/ombrel-engine.wasm')) {
        release = () => request.continue();
        resolve();
      } else request.continue();
    });
  });
  await page.goto(url, {waitUntil: 'domcontentloaded'});
  await engine_requested;
  await page.waitForSelector('body[data-files=taken]');
  const input = await page.$('#file');
  await input.uploadFile(path.join(fixtures, 'noise-44100-stereo.wav'));
  await page.waitForFunction(() => /loads once the reverb engine is ready/.test(document.getElementById('sound-name').textContent));
  release();
  await page.waitForSelector('body[data-ready=true]');
  await wait_for_figures(page);
  const sound = await page.evaluate(() => window.ombrel_audition.sound());
  assert.deepEqual([sound.name, sound.rate_hz, sound.channels], ['noise-44100-stereo.wav', 44100, 2]);
  assert.equal((await page.evaluate(() => window.ombrel_audition.loads())).loaded, 1, 'the demo was loaded as well');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a sound at a rate the browser cannot play says so by Play, and renders and downloads at its rate', async () => {
  for (const rate_hz of [1000, 2000]) {
    const name = `tone-${rate_hz}.wav`;
    const input = path.join(fixtures, name);
    write_pcm16(input, rate_hz, 1, 3, (f) => 0.5 * Math.sin((2 * Math.PI * 110 * f) / rate_hz) * (f < rate_hz ? 1 : 0));
    const page = await open_page();
    await choose_file(page, input);
    assert.equal(await page.$eval('#message', (e) => e.textContent), '');
    assert.equal(await page.$eval('#play', (e) => e.getAttribute('aria-disabled')), 'true');
    assert.match(await page.$eval('#play-note', (e) => e.textContent), new RegExp(`cannot play a sound at ${rate_hz} Hz`));
    await page.focus('#parameter-time');
    await page.keyboard.press('Space');
    assert.equal((await wait_for_settled(page)).state, 'stopped');
    await assert_accessible(page, `a sound at ${rate_hz} Hz`);
    const settings = await page.evaluate(() => window.ombrel_audition.settings());
    const expected = ombrel_render(input, false, settings, `expected-${rate_hz}.wav`);
    const {file} = await download(page);
    assert.ok(read_wav(file).data.equals(expected.data), `${name}: the download differs from ombrel render's`);
    fs.rmSync(file);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});
