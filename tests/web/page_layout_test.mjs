// The audition page's layout and accessibility: the layout holds at a
// desktop and a phone size, with a focus outline that stands out, a layout
// fault is seen, and a value out of range is shown beside its field, in
// view on a phone. axe-core finds no violation in any state reached.
//
//   node --test tests/web/page_layout_test.mjs
import path from 'node:path';
import {test, after, before} from 'node:test';
import assert from 'node:assert/strict';

import {artefacts, start_fixture, end_fixture, open_page, assert_accessible, type_settings} from './lib/page_fixture.mjs';

before(start_fixture);
after(end_fixture);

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
