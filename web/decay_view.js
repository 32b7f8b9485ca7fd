// The impulse response's decay as `ombrel impulse` measures it: the figures,
// the program's note on them, and the energy decay curve from the first
// arrival, on a time axis that starts at the impulse, so that the pre-delay
// shows. Until the figures for what the page holds are measured, the section
// says so (aria-busy), rather than showing those of the sound before.
import {colors, fitted_context} from './canvas_colors.js';
import {as_float_text, round_for_display} from './number_text.js';
import {element, page} from './page_state.js';

export function schedule_impulse() {
  if (!page.sound) return;
  element('decay').setAttribute('aria-busy', 'true');
  element('decay-note').textContent = 'Measuring…';
  if (page.impulse_pending) return;
  page.impulse_pending = true;
  requestAnimationFrame(() => {
    page.impulse_pending = false;
    update_impulse();
  });
}

function figure_text(value) {
  return Number.isFinite(value) ? `${value.toFixed(1)} ms` : 'n/a';
}

function update_impulse() {
  const result = page.engine.impulse(page.sound.rate_hz, page.settings);
  result.asked = page.settings.slice();
  page.impulse = result;
  for (const [id, value] of [
    ['figure-edt', result.edt_ms],
    ['figure-t20', result.t20_ms],
    ['figure-t30', result.t30_ms],
    ['figure-arrival', result.first_arrival_ms],
  ]) {
    const cell = element(id);
    cell.textContent = figure_text(value);
    cell.dataset.value = Number.isFinite(value) ? String(value) : '';
  }
  const [time_ms, predelay_ms, mix] = result.settings.map(as_float_text);
  const ranges = result.fit_ranges_db;
  const fitted = ranges
    ? ` (${[['EDT', ranges.edt], ['T20', ranges.t20], ['T30', ranges.t30]].map(([name, [upper, lower]]) => `${name} ${upper} to ${lower} dB`).join(', ')})`
    : '';
  element('decay-note').textContent =
    `Measured as ombrel impulse measures it: at ${result.rate_hz} Hz, with Reverb Time ${time_ms} ms, ` +
    `PreDelay ${predelay_ms} ms and Mix ${mix}, on the reverberated part from its first arrival${fitted}. ` +
    `The curve is the reverberated part's energy against its own start: Mix scales that part as a whole ` +
    `and changes neither the curve nor the figures.`;
  // The dashed lines, drawn where there is a fit: T30's range.
  element('decay-fit-range').textContent = ranges ? `${ranges.t30[0]} and ${ranges.t30[1]} dB, T30's fit range` : '';
  for (const id of ['decay-fit-swatch', 'decay-fit-range']) element(id).hidden = !ranges;
  element('decay-program-note').textContent = result.note ? `Note: ${result.note}.` : '';
  element('decay').setAttribute('aria-busy', 'false');
  draw_decay(result);
}

function nice_step(raw) {
  const power = Math.pow(10, Math.floor(Math.log10(raw)));
  for (const factor of [1, 2, 5, 10]) if (raw <= factor * power) return factor * power;
  return 10 * power;
}

const floor_db = -70;

export function draw_decay(result) {
  if (!result) return;
  const {g, width, height} = fitted_context(element('decay-curve'));
  const left = 58;
  const right = width - 12;
  const top = 8;
  const bottom = height - 44;
  const curve = result.curve_db;
  let end = curve.length;
  while (end > 1 && curve[end - 1] < floor_db) --end;
  const arrival_s = Number.isFinite(result.first_arrival_ms) ? result.first_arrival_ms / 1000 : 0;
  const seconds = Math.max(arrival_s + end / result.rate_hz, 1e-3);
  const x_of = (s) => left + ((right - left) * s) / seconds;
  const y_of = (db) => top + ((bottom - top) * db) / floor_db;
  g.font = '12px system-ui, sans-serif';
  g.lineWidth = 1;
  g.textAlign = 'right';
  for (let db = 0; db >= floor_db; db -= 10) {
    g.strokeStyle = colors.grid;
    g.beginPath();
    g.moveTo(left, y_of(db));
    g.lineTo(right, y_of(db));
    g.stroke();
    g.fillStyle = colors.text;
    g.fillText(`${db}`, left - 6, y_of(db) + 4);
  }
  // Time ticks from the impulse; a label that would leave the canvas is left out.
  g.textAlign = 'center';
  const step = nice_step(seconds / Math.max(2, Math.floor((right - left) / 90)));
  for (let s = 0; s <= seconds + 1e-9; s += step) {
    const label = `${round_for_display(s * 1000)}`;
    const half = g.measureText(label).width / 2;
    if (x_of(s) + half <= width && x_of(s) - half >= 0) g.fillText(label, x_of(s), bottom + 16);
  }
  g.fillText('time after the impulse (ms)', (left + right) / 2, height - 6);
  g.save();
  g.translate(14, (top + bottom) / 2);
  g.rotate(-Math.PI / 2);
  g.fillText('energy (dB)', 0, 0);
  g.restore();

  g.strokeStyle = colors.fit_range;
  g.setLineDash([4, 4]);
  for (const db of result.fit_ranges_db?.t30 ?? []) {
    g.beginPath();
    g.moveTo(x_of(arrival_s), y_of(db));
    g.lineTo(right, y_of(db));
    g.stroke();
  }
  g.setLineDash([]);
  if (end > 1) {
    g.strokeStyle = colors.arrival;
    g.beginPath();
    g.moveTo(x_of(arrival_s), top);
    g.lineTo(x_of(arrival_s), bottom);
    g.stroke();
  }
  g.strokeStyle = colors.dry;
  g.lineWidth = 2;
  g.beginPath();
  const per_pixel = Math.max(1, Math.floor(end / (right - left)));
  for (let i = 0; i < end; i += per_pixel) {
    const x = x_of(arrival_s + i / result.rate_hz);
    const y = y_of(Math.max(floor_db, curve[i]));
    if (i === 0) g.moveTo(x, y);
    else g.lineTo(x, y);
  }
  g.stroke();
}
