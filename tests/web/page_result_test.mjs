// The audition page shows the result: both waveforms, a playhead that
// seeks, the level and the volume.
//
//   node --test tests/web/page_result_test.mjs
import path from 'node:path';
import {test, after, before} from 'node:test';
import assert from 'node:assert/strict';

import {
  fixtures, start_fixture, end_fixture, open_page, choose_file, transport, wait_for_transport
} from './lib/page_fixture.mjs';

before(start_fixture);
after(end_fixture);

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
  const clicked = await transport(page);
  assert.ok(Math.abs(clicked.position_s - 3) < 0.01, 'the click did not seek');
  // It moves the position and no more, as the picture's label says.
  assert.equal(clicked.state, 'stopped', 'the click started playback');
  assert.match(await page.$eval('#waveform', (e) => e.getAttribute('aria-label')), /Click to move the position there\.$/);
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

test('a stereo sound shows each channel in a band of its own, in both lanes', async () => {
  const page = await open_page();
  await choose_file(page, path.join(fixtures, 'noise-44100-stereo.wav'));
  await page.waitForFunction(() => window.ombrel_audition.rendered() === window.ombrel_audition.render_key());
  // Each column's range holds 0, so each channel's zero line, the middle of
  // its band, is drawn along the whole lane; one band for both channels
  // would reach those lines only where the sound is loud.
  const shares = await page.$eval('#waveform', (canvas) => {
    const g = canvas.getContext('2d');
    const ratio = canvas.width / canvas.clientWidth;
    const lane = canvas.clientHeight / 2;
    const drawn = (y) => {
      const {data} = g.getImageData(0, Math.floor(y * ratio), canvas.width, 1);
      let count = 0;
      const first = Math.ceil(16 * ratio);
      for (let x = first; x < canvas.width; ++x) if (data[x * 4 + 3] > 0) ++count;
      return count / (canvas.width - first);
    };
    return [(lane - 1) / 4, (3 * (lane - 1)) / 4, lane + lane / 4, lane + (3 * lane) / 4].map(drawn);
  });
  assert.ok(shares.every((share) => share > 0.99), `the bands' zero lines drawn in ${shares.join(', ')} of the columns`);
  assert.deepEqual(page.errors, []);
  await page.close();
});
