// What the page draws and measures: the waveform, the impulse response's
// decay curve and its figures.
import {element, page} from './page_state.js';
import {round_for_display} from './number_text.js';

// Gives the canvas as many pixels as it covers on the screen, so that lines
// and labels stay sharp at any width; the context draws in CSS pixels.
function fitted_context(canvas) {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  canvas.width = Math.max(1, Math.round(width * ratio));
  canvas.height = Math.max(1, Math.round(height * ratio));
  const g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  return {g, width, height};
}

export function draw_waveform() {
  if (!page.sound) return;
  const {g, width, height} = fitted_context(element('waveform'));
  const {channels} = page.sound;
  const band = height / channels.length;
  g.fillStyle = '#1f5f8b';
  channels.forEach((samples, c) => {
    const middle = band * c + band / 2;
    const per_column = samples.length / width;
    for (let x = 0; x < width; ++x) {
      let low = 0;
      let high = 0;
      const end = Math.min(samples.length, Math.ceil((x + 1) * per_column));
      for (let i = Math.floor(x * per_column); i < end; ++i) {
        if (samples[i] < low) low = samples[i];
        if (samples[i] > high) high = samples[i];
      }
      const top = middle - Math.min(1, high) * (band / 2);
      const bottom = middle - Math.max(-1, low) * (band / 2);
      g.fillRect(x, top, 1, Math.max(1, bottom - top));
    }
  });
}

export function schedule_impulse() {
  if (page.impulse_pending || !page.sound) return;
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
  element('decay-note').textContent =
    `Measured as ombrel impulse measures it: at ${result.rate_hz} Hz, on the reverberated part from its first arrival ` +
    `(EDT 0 to -10 dB, T20 -5 to -25 dB, T30 -5 to -35 dB).`;
  draw_decay(result);
}

export function draw_decay(result) {
  if (!result) return;
  const {g, width, height} = fitted_context(element('decay-curve'));
  const left = 48;
  const bottom = height - 28;
  const floor_db = -70;
  const curve = result.curve_db;
  let end = curve.length;
  while (end > 1 && curve[end - 1] < floor_db) --end;
  const seconds = Math.max(end / result.rate_hz, 1e-3);
  const x_of = (s) => left + ((width - left - 8) * s) / seconds;
  const y_of = (db) => 8 + ((bottom - 8) * db) / floor_db;
  g.font = '12px system-ui, sans-serif';
  g.strokeStyle = '#ddd';
  g.fillStyle = '#555';
  g.lineWidth = 1;
  g.textAlign = 'right';
  for (let db = 0; db >= floor_db; db -= 10) {
    g.beginPath();
    g.moveTo(left, y_of(db));
    g.lineTo(width - 8, y_of(db));
    g.stroke();
    g.fillText(`${db} dB`, left - 4, y_of(db) + 4);
  }
  g.textAlign = 'center';
  const step = nice_step(seconds / Math.max(2, Math.floor((width - left) / 110)));
  for (let s = 0; s <= seconds + 1e-9; s += step) g.fillText(`${round_for_display(s * 1000)} ms`, x_of(s), height - 8);
  g.strokeStyle = '#e9a100';
  g.setLineDash([4, 4]);
  for (const db of [-5, -35]) {
    g.beginPath();
    g.moveTo(left, y_of(db));
    g.lineTo(width - 8, y_of(db));
    g.stroke();
  }
  g.setLineDash([]);
  g.strokeStyle = '#1f5f8b';
  g.lineWidth = 2;
  g.beginPath();
  const per_pixel = Math.max(1, Math.floor(end / (width - left)));
  for (let i = 0; i < end; i += per_pixel) {
    const x = x_of(i / result.rate_hz);
    const y = y_of(Math.max(floor_db, curve[i]));
    if (i === 0) g.moveTo(x, y);
    else g.lineTo(x, y);
  }
  g.stroke();
}

function nice_step(raw) {
  const power = Math.pow(10, Math.floor(Math.log10(raw)));
  for (const factor of [1, 2, 5, 10]) if (raw <= factor * power) return factor * power;
  return 10 * power;
}
