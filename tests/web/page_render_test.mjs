// The audition page renders as the program does: the reverberated download
// and the worklet's render equal `ombrel render --float --tail 0` bit for
// bit, the decay figures equal `ombrel impulse --json`, and controls moved
// while playing change the sound without a step.
//
//   node --test tests/web/page_render_test.mjs
import fs from 'node:fs';
import path from 'node:path';
import {test, after, before} from 'node:test';
import assert from 'node:assert/strict';

import {
  read_wav, fixtures, start_fixture, end_fixture, open_page, wait_for_figures, choose_file, type_settings,
  set_stereo, download, ombrel_render, ombrel_impulse_text, ombrel_impulse
} from './lib/page_fixture.mjs';

before(start_fixture);
after(end_fixture);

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
    // Each figure's fit range as the program states it (none without a
    // reverberated part): all in the note, T30's in the dashed lines' legend.
    const ranges = [...ombrel_impulse_text(shown.rate_hz, shown.settings).matchAll(/^(EDT|T20|T30) .*?(?:\(|no decay from )(-?[\d.]+) to (-?[\d.]+) dB/gm)]
      .map(([, name, upper, lower]) => ({name, upper, lower}));
    const stated = await page.evaluate(() => {
      const legend = document.getElementById('decay-fit-range');
      return {note: document.getElementById('decay-note').textContent, legend: legend.hidden ? null : legend.textContent};
    });
    assert.equal(stated.note.match(/from its first arrival( \(.*?\))?\./)?.[1] ?? '',
      ranges.length ? ` (${ranges.map((r) => `${r.name} ${r.upper} to ${r.lower} dB`).join(', ')})` : '', `${what}: the fit ranges`);
    const t30 = ranges.find((r) => r.name === 'T30');
    assert.equal(stated.legend, t30 ? `${t30.upper} and ${t30.lower} dB, T30's fit range` : null, `${what}: the legend`);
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
