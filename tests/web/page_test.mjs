// The audition page in headless Chromium, driven as a user drives it: the
// reverberated download and the worklet's render equal `ombrel render --float
// --tail 0` bit for bit, the decay figures equal `ombrel impulse --json`, the
// layout holds at a desktop and a phone size, a bad file is refused with a
// message, every control is labelled and reached with Tab, playback runs
// offline, with the A/B switch leaving it running, and axe-core finds no
// violation in any state the tests reach. The tests wait for the page's
// states, never for a time.
//
//   node tests/web/page_test.mjs
//   OMBREL_CPU_THROTTLE=4 node tests/web/page_test.mjs   # every page at a quarter of the CPU
//
// OMBREL_BUILD: the native build with bin/ombrel (default build);
// OMBREL_PAGE: the page's folder (default build-wasm/page); OMBREL_ARTEFACTS:
// where screenshots and renders go (default build-wasm/web-test);
// OMBREL_CHROMIUM: the browser (default: chromium on PATH).
import {execFileSync, spawnSync} from 'node:child_process';
import {createRequire} from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {test, after, before} from 'node:test';
import assert from 'node:assert/strict';
import puppeteer from 'puppeteer-core';

import {start_server} from '../../web/serve.mjs';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(top, process.env.OMBREL_BUILD || 'build');
const page_dir = path.resolve(top, process.env.OMBREL_PAGE || 'build-wasm/page');
const artefacts = path.resolve(top, process.env.OMBREL_ARTEFACTS || 'build-wasm/web-test');
const ombrel = path.join(build, 'bin/ombrel');
const cpu_throttle = Number(process.env.OMBREL_CPU_THROTTLE || 1);
const axe_script = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
// A limit on each wait for a state, never a wait of its own: a run at a
// quarter of the CPU on a loaded machine takes its time.
const limit_ms = 120000;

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

function read_wav(file) {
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
function write_pcm16(file, rate_hz, channels, seconds, sample) {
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
function write_float64(file, rate_hz, samples) {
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
let browser;
let url;
let fixtures;
let downloads;

before(async () => {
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
  // A steady tone, where any step in the output stands out.
  // Doubles beyond what a float holds (held at +-256 full scale), infinities
  // and NaN (rendered as 0) among ordinary values.
  write_float64(path.join(fixtures, 'extremes-22050.wav'), 22050,
    Array.from({length: 22050}, (_, i) => [1e300, -1e300, Infinity, NaN, 3.5, -1e-310][i % 700] ?? Math.sin(i / 7) * 0.25));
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
});

const download_names = new Map();
const download_waiters = [];

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  if (fixtures) fs.rmSync(fixtures, {recursive: true, force: true});
});

async function open_page(viewport = {width: 1280, height: 800}) {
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
async function wait_for_figures(page) {
  await page.waitForFunction(() => {
    const measured = window.ombrel_audition.measured();
    const sound = window.ombrel_audition.sound();
    return measured && sound && !measured.pending && measured.rate_hz === sound.rate_hz &&
      measured.settings.join() === window.ombrel_audition.settings().join();
  });
}

// axe-core's rules over the page as it is now: no violation.
async function assert_accessible(page, state) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({path: axe_script});
  const violations = await page.evaluate(async () => (await window.axe.run(document)).violations.map((v) =>
    `${v.id} (${v.impact}): ${v.help} at ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`));
  assert.deepEqual(violations, [], `axe-core, ${state}`);
}

// Chooses the file as a user does and waits until the page took or refused it.
async function choose_file(page, file) {
  const before = await page.evaluate(() => window.ombrel_audition.loads());
  const input = await page.$('#file');
  await input.uploadFile(file);
  await page.waitForFunction((old) => {
    const now = window.ombrel_audition.loads();
    return now.loaded !== old.loaded || now.refused !== old.refused;
  }, {}, before);
  await wait_for_figures(page);
}

// Types each setting into its number field, as a user would.
async function type_settings(page, [time_ms, predelay_ms, mix]) {
  for (const [symbol, value] of [['time', time_ms], ['predelay', predelay_ms], ['mix', mix]]) {
    const field = `#parameter-${symbol}-value`;
    await page.click(field, {clickCount: 3});
    await page.type(field, String(value));
    await page.keyboard.press('Tab');
  }
  assert.deepEqual(await page.evaluate(() => window.ombrel_audition.settings()), [time_ms, predelay_ms, mix]);
}

async function set_stereo(page, stereo) {
  if ((await page.$eval('#stereo', (e) => e.checked)) !== stereo) await page.click('#stereo');
}

// Clicks Download and waits for the browser to have saved the file: its
// path and the name the page gave it.
async function download(page) {
  const done = new Promise((resolve) => download_waiters.push(resolve));
  await page.click('#download');
  const {guid, state} = await done;
  assert.equal(state, 'completed', 'the download was cancelled');
  return {file: path.join(downloads, guid), name: download_names.get(guid)};
}

function ombrel_render(input, stereo, [time_ms, predelay_ms, mix], name) {
  const output = path.join(fixtures, name);
  execFileSync(ombrel, ['render', input, output, '--float', '--tail', '0', '--time', String(time_ms),
    '--predelay', String(predelay_ms), '--mix', String(mix), '-q', ...(stereo ? ['--stereo'] : [])]);
  return read_wav(output);
}

function ombrel_impulse_text(rate_hz, [time_ms, predelay_ms, mix]) {
  const run = spawnSync(ombrel, ['impulse', path.join(fixtures, 'ir.wav'), '--rate', String(rate_hz),
    '--time', String(time_ms), '--predelay', String(predelay_ms), '--mix', String(mix)], {encoding: 'utf8'});
  assert.equal(run.status, 0, run.stderr);
  return run.stdout + run.stderr;
}

function ombrel_impulse(rate_hz, [time_ms, predelay_ms, mix]) {
  const text = execFileSync(ombrel, ['impulse', path.join(fixtures, 'ir.wav'), '--json', '-q', '--rate', String(rate_hz),
    '--time', String(time_ms), '--predelay', String(predelay_ms), '--mix', String(mix)]);
  return JSON.parse(text);
}

// ---- Tests ----------------------------------------------------------------------

test('the download and the worklet render equal ombrel render --float --tail 0', async () => {
  const cases = [
    {file: 'ombrel-demo-dry.wav', stereo: false, settings: [1500, 20, 0.4]},
    {file: 'ombrel-demo-dry.wav', stereo: true, settings: [7000, 45, 0.4]},
    {file: 'noise-44100-mono.wav', stereo: false, settings: [3000, 0, 0.3]},
    {file: 'noise-44100-mono.wav', stereo: true, settings: [800, 250, 1]},
    {file: 'noise-44100-stereo.wav', stereo: false, settings: [120, 90, 0.35]},
    {file: 'extremes-22050.wav', stereo: false, settings: [2400, 22, 0.3]},
    {file: 'noise-u-law.wav', stereo: false, settings: [1500, 20, 0.4]},
    {file: 'noise-a-law.wav', stereo: false, settings: [1500, 20, 0.4]},
  ];
  for (const [n, c] of cases.entries()) {
    // A page of its own for each download: Chromium holds back a page's
    // second download without asking.
    const page = await open_page();
    const input = path.join(fixtures, c.file);
    const label = `${c.file}${c.stereo ? ' on the stereo path' : ''} at ${c.settings.join(' / ')}`;
    await choose_file(page, input);
    assert.equal(await page.$eval('#message', (e) => e.textContent), '', label);
    assert.equal((await page.evaluate(() => window.ombrel_audition.sound())).decoded_by, 'page', label);
    await set_stereo(page, c.stereo);
    await type_settings(page, c.settings);
    const expected = ombrel_render(input, c.stereo, c.settings, `expected-${n}.wav`);

    const {file: downloaded} = await download(page);
    const got = read_wav(downloaded);
    fs.rmSync(downloaded);
    assert.deepEqual(got.format, expected.format, `${label}: format`);
    assert.equal(got.format.code, 3, `${label}: 32-bit float`);
    assert.ok(got.data.equals(expected.data), `${label}: the downloaded samples differ from ombrel render's`);

    const worklet = await page.evaluate(async () => {
      const channels = await window.ombrel_audition.render_through_worklet();
      const frames = channels[0].length;
      const interleaved = new Float32Array(frames * channels.length);
      channels.forEach((channel, c) => channel.forEach((v, f) => { interleaved[f * channels.length + c] = v; }));
      return Array.from(new Uint8Array(interleaved.buffer));
    });
    assert.ok(Buffer.from(worklet).equals(expected.data), `${label}: the worklet's samples differ from ombrel render's`);
    assert.deepEqual(page.errors, [], label);
    await page.close();
  }
});

test('each control and a preset give the figures ombrel impulse --json gives', async () => {
  const page = await open_page();
  const figures = async () => page.evaluate(() => {
    const read = (id) => {
      const cell = document.getElementById(id);
      return {text: cell.textContent, value: cell.dataset.value === '' ? null : Number(cell.dataset.value)};
    };
    return {edt: read('figure-edt'), t20: read('figure-t20'), t30: read('figure-t30'), arrival: read('figure-arrival'),
      settings: window.ombrel_audition.settings(), rate_hz: window.ombrel_audition.sound().rate_hz};
  });
  const check = async (what) => {
    await wait_for_figures(page);
    const shown = await figures();
    const expected = ombrel_impulse(shown.rate_hz, shown.settings);
    // The program's note on the figures, or its word that there are none.
    const note = expected.first_arrival_ms === null ? ombrel_impulse_text(shown.rate_hz, shown.settings).match(/^no reverberated part.*$/m)?.[0] : expected.note;
    assert.equal(await page.$eval('#decay-program-note', (e) => e.textContent), note ? `Note: ${note}.` : '', `${what}: the note`);
    for (const [key, json] of [['edt', 'edt_ms'], ['t20', 't20_ms'], ['t30', 't30_ms'], ['arrival', 'first_arrival_ms']]) {
      const label = `${what}: ${key} at ${shown.settings.join(' / ')}`;
      const text = expected[json] === null ? 'n/a' : `${expected[json].toFixed(1)} ms`;
      assert.equal(shown[key].text, text, `${label}, as shown`);
      // The curve's logarithms come from another libm than the native
      // program's, which may round a last bit otherwise: a few units in the
      // last place of the figure, never a visible digit.
      if (expected[json] === null) assert.equal(shown[key].value, null, label);
      else assert.ok(Math.abs(shown[key].value - expected[json]) <= 1e-12 * expected[json], `${label}: ${shown[key].value} against ${expected[json]}`);
    }
    return shown;
  };
  const first = await check('the defaults');
  // Each slider moved from the keyboard, as far as a few key presses go.
  for (const [symbol, key, presses] of [['time', 'ArrowLeft', 150], ['predelay', 'ArrowRight', 40], ['mix', 'ArrowRight', 300]]) {
    await page.focus(`#parameter-${symbol}`);
    for (let i = 0; i < presses; ++i) await page.keyboard.press(key);
    const shown = await check(`after moving ${symbol}`);
    assert.notDeepEqual(shown.settings, first.settings, `moving ${symbol} changed nothing`);
  }
  // A very short Reverb Time cannot be fitted over 35 dB in every case; the
  // page must say so as ombrel does (null), not show a number.
  await page.select('#preset', 'slapback');
  await check('the Slapback preset');
  await type_settings(page, [0.01, 0, 1]);
  await check('the shortest Reverb Time');
  await type_settings(page, [50, 10, 0.3]);
  assert.match(await page.$eval('#decay-program-note', (e) => e.textContent), /changes nothing audible/);
  await check('a Reverb Time below 100 ms');
  await type_settings(page, [3000, 10, 0]);
  await check('Mix 0');
  assert.match(await page.$eval('#decay-program-note', (e) => e.textContent), /no reverberated part to measure \(Reverb Mix 0\)/);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('controls moved while playing change the sound without a step', async () => {
  const page = await open_page();
  await choose_file(page, path.join(fixtures, 'sine-48000.wav'));
  await type_settings(page, [1500, 0, 0.5]);
  // Every setting moved at once, twice, on a steady tone: set in the running
  // reverb, they would step the output (a new pre-delay reads another phase
  // of the tone, and the lines give the step back on every pass). The
  // steepest change of the output (its largest second difference) after the
  // moves stays near that of the tone and its reverberation before them.
  const result = await page.evaluate(async () => {
    const steady = (await window.ombrel_audition.render_through_worklet())[0];
    const moved = (await window.ombrel_audition.render_through_worklet([
      {time_s: 1.0, settings: [400, 137.5, 1]},
      {time_s: 1.4, settings: [6000, 20, 0.2]},
    ]))[0];
    const steepest = (x, from, to) => {
      let most = 0;
      for (let i = Math.max(1, from); i < Math.min(x.length - 1, to); ++i)
        most = Math.max(most, Math.abs(x[i + 1] - 2 * x[i] + x[i - 1]));
      return most;
    };
    let differing = 0;
    for (let i = 0; i < moved.length; ++i) if (moved[i] !== steady[i]) ++differing;
    // A control dragged: twenty changes 50 ms apart, so that the oldest
    // reverbs are faded out and the quick ones close when silent.
    const dragged = (await window.ombrel_audition.render_through_worklet(
      Array.from({length: 20}, (_, i) => ({time_s: 0.6 + 0.05 * i, settings: [i % 2 ? 20 : 3000 + 200 * i, 10 * i, 0.5 + 0.02 * i]}))))[0];
    return {
      dragged_steepest: steepest(dragged, 24000, dragged.length),
      dragged_finite: dragged.every(Number.isFinite),
      before: steepest(moved, 24000, 48000),
      after: steepest(moved, 48000, moved.length),
      first_difference: moved.findIndex((v, i) => v !== steady[i]),
      differing,
    };
  });
  // The moves took effect, after the first of them was sent.
  assert.ok(result.first_difference >= 48000 - 128, `the output changed at frame ${result.first_difference}`);
  assert.ok(result.differing > 10000, `only ${result.differing} frames changed`);
  assert.ok(result.after < 2 * result.before, `a step: ${result.after} after the moves against ${result.before} before`);
  assert.ok(result.dragged_finite);
  assert.ok(result.dragged_steepest < 2 * result.before, `a step while dragging: ${result.dragged_steepest} against ${result.before}`);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// The contrast ratio of two CSS colours "rgb(r, g, b)".
function contrast(a, b) {
  const luminance = (css) => {
    const [r, g, bl] = css.match(/[\d.]+/g).slice(0, 3).map((v) => Number(v) / 255)
      .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

// Boxes of what a user reads or operates: none may leave the viewport's width,
// and no two may overlap unless one holds the other.
async function layout_faults(page) {
  return page.evaluate(() => {
    const selector = 'h1, h2, header p, section > p, label, input, button, select, canvas, dt, dd, .range';
    const items = [...document.querySelectorAll(selector)]
      .filter((e) => e.getClientRects().length && getComputedStyle(e).visibility !== 'hidden')
      .map((e) => ({e, box: e.getBoundingClientRect()}))
      .filter(({box}) => box.width > 0 && box.height > 0);
    const faults = [];
    const name = (e) => e.id ? `#${e.id}` : `${e.tagName.toLowerCase()} "${e.textContent.trim().slice(0, 30)}"`;
    const width = document.documentElement.clientWidth;
    if (document.documentElement.scrollWidth > width) faults.push(`the page scrolls sideways (${document.documentElement.scrollWidth} > ${width})`);
    for (const {e, box} of items)
      if (box.left < -0.5 || box.right > width + 0.5) faults.push(`${name(e)} overflows (${box.left}..${box.right} of ${width})`);
    for (let i = 0; i < items.length; ++i)
      for (let j = i + 1; j < items.length; ++j) {
        const a = items[i];
        const b = items[j];
        if (a.e.contains(b.e) || b.e.contains(a.e)) continue;
        const x = Math.min(a.box.right, b.box.right) - Math.max(a.box.left, b.box.left);
        const y = Math.min(a.box.bottom, b.box.bottom) - Math.max(a.box.top, b.box.top);
        if (x > 0.5 && y > 0.5) faults.push(`${name(a.e)} overlaps ${name(b.e)}`);
      }
    return faults;
  });
}

test('the layout holds at 1280x800 and on a 390x844 phone', async () => {
  for (const viewport of [{width: 1280, height: 800}, {width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 1}]) {
    const page = await open_page(viewport);
    const file = path.join(artefacts, `page-${viewport.width}x${viewport.height}.png`);
    await page.waitForFunction(() => window.ombrel_audition.rendered() === window.ombrel_audition.render_key());
    await page.screenshot({path: file, fullPage: true});
    const size = `at ${viewport.width}x${viewport.height}`;
    assert.deepEqual(await layout_faults(page), [], `${size} (${file})`);
    await assert_accessible(page, size);
    // The focus outline stands out from the page as a control must (3:1).
    await page.focus('#use-demo');
    await page.keyboard.press('Tab');
    const focus = await page.evaluate(() => {
      const style = getComputedStyle(document.activeElement);
      return {width: parseFloat(style.outlineWidth), color: style.outlineColor, page: getComputedStyle(document.body).backgroundColor};
    });
    assert.ok(focus.width >= 2, `${size}: a focus outline of ${focus.width}px`);
    assert.ok(contrast(focus.color, focus.page) >= 3, `${size}: the focus outline ${focus.color} on ${focus.page}: ${contrast(focus.color, focus.page).toFixed(2)}:1`);
    if (viewport.width < 600) {
      // On a phone, the sound, Play and the first settings on the first
      // screen, and Play still in reach further down.
      const in_view = async (selector) => page.$eval(selector, (e) => {
        const box = e.getBoundingClientRect();
        return box.top >= 0 && box.bottom <= window.innerHeight;
      });
      for (const selector of ['#sound-name', '#waveform', '#play', '#parameter-time'])
        assert.ok(await in_view(selector), `${size}: ${selector} is not on the first screen`);
      await page.$eval('#decay-curve', (e) => e.scrollIntoView());
      assert.ok(await in_view('#play'), `${size}: Play leaves the screen when the page scrolls`);
    }
    await page.close();
  }
});

test('a layout fault is seen: a control pushed over another', async () => {
  const page = await open_page({width: 390, height: 844});
  await page.addStyleTag({content: '#parameter-time-value { margin-left: -150px; } #use-demo { min-width: 600px; }'});
  const faults = await layout_faults(page);
  assert.ok(faults.some((f) => f.includes('overlaps') && f.includes('#parameter-time-value')), faults.join('\n'));
  assert.ok(faults.some((f) => f.includes('#use-demo overflows')), faults.join('\n'));
  await page.close();
});

// Drops the file on the page, as a file dragged from the desktop arrives.
async function drop_file(page, file) {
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

const transport = (page) => page.evaluate(() => window.ombrel_audition.playback());

// Until no start or pause is under way.
async function wait_for_settled(page) {
  await page.waitForFunction(() => !window.ombrel_audition.playback().settling);
  return transport(page);
}

// Until the transport has settled in `state` and its context has played
// past `seconds`.
async function wait_for_transport(page, state, seconds = 0) {
  await page.waitForFunction((s, after) => {
    const now = window.ombrel_audition.playback();
    return !now.settling && now.state === s && (s !== 'playing' || now.time_s > after);
  }, {}, state, seconds);
  return transport(page);
}

test('every control is labelled and reached with Tab; space plays, pauses and resumes, offline too', async () => {
  const page = await open_page();
  const controls = await page.evaluate(() =>
    [...document.querySelectorAll('input, button, select')].map((e) => {
      const labelled = e.labels?.length ? [...e.labels].map((l) => l.textContent.trim()).join(' ') : (e.getAttribute('aria-label') || e.textContent.trim());
      return {id: e.id, labelled, unchecked_radio: e.type === 'radio' && !e.checked};
    }));
  for (const control of controls) assert.ok(control.id && control.labelled, `${control.id || 'a control'} has no label`);

  const reached = new Set();
  for (let i = 0; i < 3 * controls.length && reached.size < controls.length; ++i) {
    await page.keyboard.press('Tab');
    const id = await page.evaluate(() => document.activeElement?.id);
    if (id) reached.add(id);
  }
  // A radio group is one stop of Tab (its checked button); the arrows move within it.
  const not_reached = controls.filter((c) => !c.unchecked_radio).map((c) => c.id).filter((id) => !reached.has(id));
  assert.deepEqual(not_reached, [], 'not reached with Tab');
  // What a screen reader hears of a slider: the value in its unit, not the slider's position.
  const sliders = await page.evaluate(() => [...document.querySelectorAll('#controls input[type=range]')].map((e) => e.getAttribute('aria-valuetext')));
  assert.deepEqual(sliders, ['3000 ms', '0 ms', '0.3']);

  // Nothing more from the network from here on.
  await page.setOfflineMode(true);
  await page.focus('#parameter-time');
  await page.keyboard.press('Space');
  const playing = await wait_for_transport(page, 'playing', 0.2);
  assert.equal(playing.sources, 1);
  assert.equal(await page.$eval('#play', (e) => e.textContent), 'Pause');
  assert.equal(await page.$eval('#play', (e) => e.hasAttribute('aria-pressed')), false, 'a label that changes has no aria-pressed');
  await assert_accessible(page, 'playing');

  // A/B and a parameter change while playing: the same playback goes on.
  await page.click('#hear-dry');
  assert.equal(await page.$eval('#hear-wet', (e) => e.checked), false);
  await page.focus('#parameter-mix');
  for (let i = 0; i < 20; ++i) await page.keyboard.press('ArrowRight');
  const later = await wait_for_transport(page, 'playing', playing.time_s + 0.2);
  assert.equal(later.started, playing.started);

  // Pause holds the position; Space again resumes the same playback there.
  await page.keyboard.press('Space');
  const paused = await wait_for_transport(page, 'paused');
  assert.equal(await page.$eval('#play', (e) => e.textContent), 'Play');
  assert.equal((await transport(page)).position_s, paused.position_s, 'the position moved while paused');
  await assert_accessible(page, 'paused');
  await page.keyboard.press('Space');
  const resumed = await wait_for_transport(page, 'playing', paused.time_s + 0.1);
  assert.equal(resumed.started, playing.started, 'resuming started another playback');
  assert.equal(resumed.sources, 1);
  await page.keyboard.press('Space');
  await wait_for_transport(page, 'paused');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('presses while playback starts give one playback, which stops; the button keeps the focus', async () => {
  const page = await open_page();
  // Presses in one task, all inside the starting window, and real key
  // presses back to back: whatever their number, the last says what plays.
  for (const presses of [2, 3, 4, 5]) {
    // From no playback at all: a new sound ends the one before.
    await page.click('#use-demo');
    await wait_for_figures(page);
    assert.equal((await wait_for_settled(page)).state, 'stopped');
    await page.evaluate((n) => {
      document.body.focus();
      for (let i = 0; i < n; ++i) document.body.dispatchEvent(new KeyboardEvent('keydown', {key: ' ', bubbles: true}));
    }, presses);
    const settled = await wait_for_settled(page);
    const odd = presses % 2 === 1;
    assert.equal(settled.state, odd ? 'playing' : 'paused', `${presses} presses: ${JSON.stringify(settled)}`);
    assert.equal(settled.sources, 1, `${presses} presses: ${JSON.stringify(settled)}`);
    assert.equal(await page.$eval('#play', (e) => e.textContent), odd ? 'Pause' : 'Play', `${presses} presses`);
    if (odd) {
      await page.evaluate(() => document.body.dispatchEvent(new KeyboardEvent('keydown', {key: ' ', bubbles: true})));
      assert.equal((await wait_for_settled(page)).state, 'paused', `${presses} presses, then one`);
    }
  }
  for (const presses of [2, 3]) {
    await page.focus('#parameter-time');
    for (let i = 0; i < presses; ++i) await page.keyboard.press('Space');
    const settled = await wait_for_settled(page);
    assert.equal(settled.state, presses % 2 ? 'playing' : 'paused', `${presses} key presses: ${JSON.stringify(settled)}`);
    assert.equal(settled.sources, 1);
    if (presses % 2) {
      await page.keyboard.press('Space');
      await wait_for_transport(page, 'paused');
    }
  }
  // Play from the button, by mouse and by Enter: the focus stays on it.
  await page.click('#play');
  await wait_for_transport(page, 'playing');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'play');
  await page.keyboard.press('Enter');
  await wait_for_transport(page, 'paused');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'play');
  // A new sound ends the playback, paused or not: no source is left playing.
  await page.click('#play');
  await wait_for_transport(page, 'playing');
  await page.click('#use-demo');
  await wait_for_figures(page);
  const after = await wait_for_transport(page, 'stopped');
  assert.equal(after.sources, 0);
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

test('a value out of range is shown beside its field, in view on a phone; the arrows step by the value', async () => {
  const page = await open_page({width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 1});
  const before_settings = await page.evaluate(() => window.ombrel_audition.settings());
  for (const [symbol, typed, expected] of [['time', '9000', /Reverb Time takes 0\.01 ms to 8000 ms: the reverb keeps 3000 ms/], ['mix', '30', /Reverb Mix takes 0 to 1: the reverb keeps 0\.3/]]) {
    const field = `#parameter-${symbol}-value`;
    // The field at the foot of the screen, where a message below it is out of view.
    await page.$eval(field, (e) => {
      window.scrollBy(0, e.getBoundingClientRect().bottom - window.innerHeight + 2);
      e.focus({preventScroll: true});
      e.select();
    });
    await page.keyboard.type(typed);
    await page.keyboard.press('Enter');
    const shown = await page.$eval(field, (e) => {
      const error = document.getElementById(e.id.replace(/-value$/, '-error'));
      const box = error.getBoundingClientRect();
      return {invalid: e.getAttribute('aria-invalid'), described: e.getAttribute('aria-describedby').split(' ').includes(error.id),
        text: error.textContent, in_view: box.top >= -1 && box.bottom <= window.innerHeight + 1 && box.height > 0,
        box: [box.top, box.bottom, window.innerHeight, window.scrollY]};
    });
    assert.equal(shown.invalid, 'true', symbol);
    assert.ok(shown.described, `${symbol}: the message is not the field's description`);
    assert.match(shown.text, expected);
    assert.ok(shown.in_view, `${symbol}: the message is off the screen (${shown.box})`);
    assert.deepEqual(await page.evaluate(() => window.ombrel_audition.settings()), before_settings);
  }
  await assert_accessible(page, 'two fields out of range, on a phone');
  await type_settings(page, [1500, 0, 0.3]);
  assert.equal(await page.$$eval('[aria-invalid=true]', (list) => list.length), 0);
  assert.equal(await page.$eval('#parameter-time-error', (e) => e.textContent), '');
  // The arrow keys in a number field.
  for (const [symbol, from, key, to] of [['mix', 0.3, 'ArrowUp', 0.31], ['mix', 0.3, 'ArrowDown', 0.29], ['time', 3000, 'ArrowUp', 3100], ['time', 1000, 'ArrowDown', 990], ['predelay', 20, 'ArrowUp', 21]]) {
    const index = {time: 0, predelay: 1, mix: 2}[symbol];
    const settings = [1500, 0, 0.3];
    settings[index] = from;
    await type_settings(page, settings);
    await page.focus(`#parameter-${symbol}-value`);
    await page.keyboard.press(key);
    await page.keyboard.press('Tab');
    assert.equal((await page.evaluate(() => window.ombrel_audition.settings()))[index], to, `${symbol} ${from} ${key}`);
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

test('the result is seen: both waveforms, a playhead that seeks, the level and the volume', async () => {
  const page = await open_page();
  await page.waitForFunction(() => window.ombrel_audition.rendered() === window.ombrel_audition.render_key());
  // Lane B (below the middle) holds the reverberated sound's colour.
  const lanes = await page.$eval('#waveform', (canvas) => {
    const g = canvas.getContext('2d');
    const count = (top) => {
      const {data} = g.getImageData(0, top, canvas.width, canvas.height / 2);
      let wet = 0;
      let dry = 0;
      for (let i = 0; i < data.length; i += 4) {
        if (data[i] === 0xb3 && data[i + 1] === 0x5c && data[i + 2] === 0x00) ++wet;
        if (data[i] === 0x1f && data[i + 1] === 0x5f && data[i + 2] === 0x8b) ++dry;
      }
      return {wet, dry};
    };
    return {a: count(0), b: count(canvas.height / 2)};
  });
  assert.ok(lanes.a.dry > 1000 && lanes.a.wet === 0, JSON.stringify(lanes));
  assert.ok(lanes.b.wet > 1000 && lanes.b.dry === 0, JSON.stringify(lanes));
  // A click three quarters along, before playing and while playing.
  const box = await page.$eval('#waveform', (e) => { const r = e.getBoundingClientRect(); return {x: r.x, y: r.y, width: r.width, height: r.height}; });
  await page.mouse.click(box.x + 16 + (box.width - 16) * 0.75, box.y + box.height / 2);
  assert.ok(Math.abs((await transport(page)).position_s - 3) < 0.01, 'the click did not seek');
  assert.match(await page.$eval('#position', (e) => e.getAttribute('aria-valuetext')), /^3\.0 s of 4\.0 s$/);
  await page.click('#play');
  const playing = await wait_for_transport(page, 'playing', 0.1);
  assert.ok(playing.position_s >= 3 || playing.position_s < 1, `playing from ${playing.position_s} s`);
  await page.waitForFunction(() => /dB/.test(document.getElementById('level-text').textContent));
  assert.ok(await page.$eval('#level', (e) => e.value > -60));
  await page.mouse.click(box.x + 16 + (box.width - 16) * 0.25, box.y + box.height / 2);
  const sought = await transport(page);
  assert.ok(sought.position_s >= 1 && sought.position_s < 1.5, `sought to ${sought.position_s} s`);
  assert.equal(sought.started, playing.started, 'seeking started another playback');
  assert.equal(sought.sources, 1);
  await page.focus('#volume');
  await page.keyboard.press('Home');
  assert.equal(await page.$eval('#volume', (e) => e.getAttribute('aria-valuetext')), '0 %');
  await page.click('#play');
  await wait_for_transport(page, 'paused');
  assert.deepEqual(page.errors, []);
  await page.close();
});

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
  for (const f of fetched) assert.ok(f.status === 304 || f.cached, `${f.url}: ${f.status}`);
  await context.close();
});
