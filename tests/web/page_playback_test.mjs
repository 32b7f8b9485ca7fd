// The audition page's playback and keyboard: every control labelled and
// reached with Tab, Space playing, pausing and resuming offline, with the
// A/B switch leaving it running, and presses while playback starts giving
// one playback.
//
//   node --test tests/web/page_playback_test.mjs
import {test, after, before} from 'node:test';
import assert from 'node:assert/strict';

import {
  start_fixture, end_fixture, open_page, wait_for_figures, assert_accessible, transport, wait_for_settled,
  wait_for_transport
} from './lib/page_fixture.mjs';

before(start_fixture);
after(end_fixture);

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
