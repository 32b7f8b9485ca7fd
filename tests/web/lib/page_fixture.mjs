// The audition page's browser tests' fixture: each test file starts it in
// its before() and ends it in its after(), in a process of its own. It makes
// a temporary folder of test sounds, serves the page from OMBREL_PAGE on a
// port of the system's choosing, and launches headless Chromium with a
// profile and a downloads folder inside that temporary folder, so that no
// two files share a path or a port. Then the helpers that drive the page as
// a user does, each waiting for a state the page reports, never for a time;
// axe-core's check; and `ombrel render` and `ombrel impulse`, the reference
// the page must equal.
//
// OMBREL_BUILD: the native build with bin/ombrel (default build);
// OMBREL_PAGE: the page's folder (default build-wasm/page); OMBREL_ARTEFACTS:
// where screenshots and renders go (default build-wasm/web-test);
// OMBREL_CHROMIUM: the browser (default: chromium on PATH);
// OMBREL_CPU_THROTTLE: every page at 1/n of the CPU (default 1).
import {execFileSync, spawnSync} from 'node:child_process';
import {createRequire} from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import assert from 'node:assert/strict';
import puppeteer from 'puppeteer-core';

import {start_server} from '../../../web/serve.mjs';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const build = path.resolve(top, process.env.OMBREL_BUILD || 'build');
const page_dir = path.resolve(top, process.env.OMBREL_PAGE || 'build-wasm/page');
export const artefacts = path.resolve(top, process.env.OMBREL_ARTEFACTS || 'build-wasm/web-test');
const ombrel = path.join(build, 'bin/ombrel');
export const cpu_throttle = Number(process.env.OMBREL_CPU_THROTTLE || 1);
const axe_script = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
// A limit on each wait for a state, never a wait of its own: a run at a
// quarter of the CPU on a loaded machine takes its time.
export const limit_ms = 120000;

function find_chromium() {
  if (process.env.OMBREL_CHROMIUM) return process.env.OMBREL_CHROMIUM;
  for (const folder of (process.env.PATH || '').split(path.delimiter))
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(folder, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  throw new Error('no chromium on PATH (or set OMBREL_CHROMIUM)');
}

// ---- WAV files ----------------------------------------------------------------

export function read_wav(file) {
  const bytes = fs.readFileSync(file);
  assert.equal(bytes.toString('latin1', 0, 4), 'RIFF', `${file} is not a RIFF file`);
  let format = null;
  let data = null;
  for (let offset = 12; offset + 8 <= bytes.length;) {
    const id = bytes.toString('latin1', offset, offset + 4);
    const size = bytes.readUInt32LE(offset + 4);
    if (id === 'fmt ')
      format = {
        code: bytes.readUInt16LE(offset + 8),
        channels: bytes.readUInt16LE(offset + 10),
        rate_hz: bytes.readUInt32LE(offset + 12),
        bits: bytes.readUInt16LE(offset + 22),
      };
    if (id === 'data') data = bytes.subarray(offset + 8, offset + 8 + size);
    offset += 8 + size + (size & 1);
  }
  assert.ok(format && data, `${file} has no fmt or data chunk`);
  // WAVE_FORMAT_EXTENSIBLE carries the format in its sub-format's first two bytes.
  if (format.code === 0xfffe) format.code = bytes.readUInt16LE(bytes.indexOf('fmt ') + 8 + 24);
  return {format, data};
}

// 16-bit PCM of `channels` channels, sample(frame, channel) in [-1, 1).
export function write_pcm16(file, rate_hz, channels, seconds, sample) {
  const frames = Math.round(rate_hz * seconds);
  const data = Buffer.alloc(frames * channels * 2);
  for (let f = 0; f < frames; ++f)
    for (let c = 0; c < channels; ++c) data.writeInt16LE(Math.round(sample(f, c) * 32767), (f * channels + c) * 2);
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'latin1');
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8, 'latin1');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(rate_hz, 24);
  header.writeUInt32LE(rate_hz * channels * 2, 28);
  header.writeUInt16LE(channels * 2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'latin1');
  header.writeUInt32LE(data.length, 40);
  fs.writeFileSync(file, Buffer.concat([header, data]));
}

// 64-bit float samples, mono, as the array gives them.
export function write_float64(file, rate_hz, samples) {
  const data = Buffer.alloc(samples.length * 8);
  samples.forEach((value, i) => data.writeDoubleLE(value, i * 8));
  const header = Buffer.alloc(58);
  header.write('RIFF', 0, 'latin1');
  header.writeUInt32LE(50 + data.length, 4);
  header.write('WAVEfmt ', 8, 'latin1');
  header.writeUInt32LE(18, 16);
  header.writeUInt16LE(3, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(rate_hz, 24);
  header.writeUInt32LE(rate_hz * 8, 28);
  header.writeUInt16LE(8, 32);
  header.writeUInt16LE(64, 34);
  header.write('fact', 38, 'latin1');
  header.writeUInt32LE(4, 42);
  header.writeUInt32LE(samples.length, 46);
  header.write('data', 50, 'latin1');
  header.writeUInt32LE(data.length, 54);
  fs.writeFileSync(file, Buffer.concat([header, data]));
}

// ---- The browser and the page ---------------------------------------------------

let server;
export let browser;
export let url;
export let fixtures;
let downloads;

export async function start_fixture() {
  assert.ok(fs.existsSync(ombrel), `${ombrel} is missing: build the native tree first`);
  assert.ok(fs.existsSync(path.join(page_dir, 'ombrel-engine.wasm')), `${page_dir} holds no engine: build build-wasm first`);
  fs.mkdirSync(artefacts, {recursive: true});
  fixtures = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrel-web-'));
  downloads = path.join(fixtures, 'downloads');
  fs.mkdirSync(downloads);
  execFileSync(ombrel, ['demo', fixtures, '-q', '--tail', '0']);
  // Bursts of noise: no decoder keeps them unless it keeps every sample as
  // libsndfile reads it.
  let state = 12345;
  const bursts = (f, c) => {
    state = (state * 1103515245 + 12345) >>> 0;
    return ((state >>> 8) / 2 ** 24 - 0.5) * 1.2 * Math.exp(-((f + c * 3000) % 9000) / 1500);
  };
  write_pcm16(path.join(fixtures, 'noise-44100-mono.wav'), 44100, 1, 1.5, bursts);
  write_pcm16(path.join(fixtures, 'noise-44100-stereo.wav'), 44100, 2, 1.5, bursts);
  // Doubles beyond what a float holds (held at +-256 full scale), infinities
  // and NaN (rendered as 0) among ordinary values.
  write_float64(path.join(fixtures, 'extremes-22050.wav'), 22050,
    Array.from({length: 22050}, (_, i) => [1e300, -1e300, Infinity, NaN, 3.5, -1e-310][i % 700] ?? Math.sin(i / 7) * 0.25));
  // A steady tone, where any step in the output stands out.
  write_pcm16(path.join(fixtures, 'sine-48000.wav'), 48000, 1, 2, (f) => 0.5 * Math.sin((2 * Math.PI * 440 * f) / 48000));
  fs.writeFileSync(path.join(fixtures, 'bad.wav'), 'This is a text file, not a sound.\n');
  // Companded WAVs, which browsers expand otherwise than libsndfile.
  for (const coding of ['u-law', 'a-law'])
    execFileSync('sox', ['-q', path.join(fixtures, 'noise-44100-stereo.wav'), '-e', coding, path.join(fixtures, `noise-${coding}.wav`)]);

  server = await start_server(page_dir, 0);
  url = `http://127.0.0.1:${server.address().port}/`;
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
    // Containers often give /dev/shm only a few megabytes.
    '--disable-dev-shm-usage'];
  // Chromium refuses to run as root inside its sandbox.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({
    executablePath: find_chromium(),
    headless: true,
    userDataDir: path.join(fixtures, 'profile'),
    protocolTimeout: limit_ms,
    args,
  });
  // Downloads are saved under their id, and announced: the test waits for
  // the browser's word that one has completed.
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', {behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true});
  session.on('Browser.downloadWillBegin', (event) => { download_names.set(event.guid, event.suggestedFilename); });
  session.on('Browser.downloadProgress', (event) => {
    if (event.state === 'completed' || event.state === 'canceled') {
      const waiter = download_waiters.shift();
      if (waiter) waiter({guid: event.guid, state: event.state});
    }
  });
}

const download_names = new Map();
const download_waiters = [];

export async function end_fixture() {
  if (browser) await browser.close();
  if (server) server.close();
  if (fixtures) fs.rmSync(fixtures, {recursive: true, force: true});
}

export async function open_page(viewport = {width: 1280, height: 800}) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  await page.setViewport(viewport);
  if (cpu_throttle > 1) await page.emulateCPUThrottling(cpu_throttle);
  page.setDefaultTimeout(limit_ms);
  await page.goto(url);
  await page.waitForSelector('body[data-ready=true]');
  await wait_for_figures(page);
  page.errors = errors;
  return page;
}

// Until the figures shown are those of the sound and the settings the page
// holds.
export async function wait_for_figures(page) {
  await page.waitForFunction(() => {
    const measured = window.ombrel_audition.measured();
    const sound = window.ombrel_audition.sound();
    return measured && sound && !measured.pending && measured.rate_hz === sound.rate_hz &&
      measured.settings.join() === window.ombrel_audition.settings().join();
  });
}

// axe-core's rules over the page as it is now: no violation.
export async function assert_accessible(page, state) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({path: axe_script});
  const violations = await page.evaluate(async () => (await window.axe.run(document)).violations.map((v) =>
    `${v.id} (${v.impact}): ${v.help} at ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`));
  assert.deepEqual(violations, [], `axe-core, ${state}`);
}

// Chooses the file as a user does and waits until the page took or refused it.
export async function choose_file(page, file) {
  const before = await page.evaluate(() => window.ombrel_audition.loads());
  const input = await page.$('#file');
  await input.uploadFile(file);
  await page.waitForFunction((old) => {
    const now = window.ombrel_audition.loads();
    return now.loaded !== old.loaded || now.refused !== old.refused;
  }, {}, before);
  await wait_for_figures(page);
}

// Drops the file on the page, as a file dragged from the desktop arrives.
export async function drop_file(page, file) {
  const before = await page.evaluate(() => window.ombrel_audition.loads());
  await page.evaluate((name, base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], name));
    const target = document.querySelector('#waveform');
    target.dispatchEvent(new DragEvent('dragover', {bubbles: true, cancelable: true, dataTransfer: transfer}));
    target.dispatchEvent(new DragEvent('drop', {bubbles: true, cancelable: true, dataTransfer: transfer}));
  }, path.basename(file), fs.readFileSync(file).toString('base64'));
  await page.waitForFunction((old) => {
    const now = window.ombrel_audition.loads();
    return now.loaded !== old.loaded || now.refused !== old.refused;
  }, {}, before);
  await wait_for_figures(page);
}

// Types each setting into its number field, as a user would.
export async function type_settings(page, [time_ms, predelay_ms, mix]) {
  for (const [symbol, value] of [['time', time_ms], ['predelay', predelay_ms], ['mix', mix]]) {
    const field = `#parameter-${symbol}-value`;
    await page.click(field, {clickCount: 3});
    await page.type(field, String(value));
    await page.keyboard.press('Tab');
  }
  assert.deepEqual(await page.evaluate(() => window.ombrel_audition.settings()), [time_ms, predelay_ms, mix]);
}

export async function set_stereo(page, stereo) {
  if ((await page.$eval('#stereo', (e) => e.checked)) !== stereo) await page.click('#stereo');
}

// Clicks Download and waits for the browser to have saved the file: its
// path and the name the page gave it.
export async function download(page) {
  const done = new Promise((resolve) => download_waiters.push(resolve));
  await page.click('#download');
  const {guid, state} = await done;
  assert.equal(state, 'completed', 'the download was cancelled');
  return {file: path.join(downloads, guid), name: download_names.get(guid)};
}

export function ombrel_render(input, stereo, [time_ms, predelay_ms, mix], name) {
  const output = path.join(fixtures, name);
  execFileSync(ombrel, ['render', input, output, '--float', '--tail', '0', '--time', String(time_ms),
    '--predelay', String(predelay_ms), '--mix', String(mix), '-q', ...(stereo ? ['--stereo'] : [])]);
  return read_wav(output);
}

export function ombrel_impulse_text(rate_hz, [time_ms, predelay_ms, mix]) {
  const run = spawnSync(ombrel, ['impulse', path.join(fixtures, 'ir.wav'), '--rate', String(rate_hz),
    '--time', String(time_ms), '--predelay', String(predelay_ms), '--mix', String(mix)], {encoding: 'utf8'});
  assert.equal(run.status, 0, run.stderr);
  return run.stdout + run.stderr;
}

export function ombrel_impulse(rate_hz, [time_ms, predelay_ms, mix]) {
  const text = execFileSync(ombrel, ['impulse', path.join(fixtures, 'ir.wav'), '--json', '-q', '--rate', String(rate_hz),
    '--time', String(time_ms), '--predelay', String(predelay_ms), '--mix', String(mix)]);
  return JSON.parse(text);
}

export const transport = (page) => page.evaluate(() => window.ombrel_audition.playback());

// Until no start or pause is under way.
export async function wait_for_settled(page) {
  await page.waitForFunction(() => !window.ombrel_audition.playback().settling);
  return transport(page);
}

// Until the transport has settled in `state` and its context has played
// past `seconds`.
export async function wait_for_transport(page, state, seconds = 0) {
  await page.waitForFunction((s, after) => {
    const now = window.ombrel_audition.playback();
    return !now.settling && now.state === s && (s !== 'playing' || now.time_s > after);
  }, {}, state, seconds);
  return transport(page);
}
