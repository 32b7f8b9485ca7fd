// The sound as it is (A) and reverberated (B), in two lanes of one canvas,
// each drawn from its outline (the sound's, made once; the render's, from
// the worker), with the playhead over them; a click, or the position
// slider, seeks.
import {colors, fitted_context} from './canvas_colors.js';
import {element, page} from './page_state.js';
import {position_s, seek} from './player.js';

const lane_label_width = 16;

// One lane: each channel's lowest and highest value per column, from
// `column_range(channel, x)` = [low, high].
function draw_lane(g, top, height, width, channels, column_range, color) {
  const band = height / channels;
  g.fillStyle = color;
  for (let c = 0; c < channels; ++c) {
    const middle = top + band * c + band / 2;
    for (let x = 0; x < width; ++x) {
      const [low, high] = column_range(c, x);
      const y_top = middle - Math.min(1, high) * (band / 2);
      const y_bottom = middle - Math.max(-1, low) * (band / 2);
      g.fillRect(lane_label_width + x, y_top, 1, Math.max(1, y_bottom - y_top));
    }
  }
}

function outline_range(outline, width) {
  const bins = outline.low.length;
  return (x) => {
    const first = Math.floor((x * bins) / width);
    const end = Math.max(first + 1, Math.floor(((x + 1) * bins) / width));
    let low = 0;
    let high = 0;
    for (let b = first; b < Math.min(end, bins); ++b) {
      low = Math.min(low, outline.low[b]);
      high = Math.max(high, outline.high[b]);
    }
    return [low, high];
  };
}

export function draw_waveform() {
  if (!page.sound) return;
  const {g, width, height} = fitted_context(element('waveform'));
  const lane = height / 2;
  const columns = Math.max(1, width - lane_label_width);
  const dry = page.dry_outline.map((channel) => outline_range(channel, columns));
  draw_lane(g, 0, lane - 1, columns, dry.length, (c, x) => dry[c](x), colors.dry);
  g.fillStyle = colors.grid;
  g.fillRect(0, lane - 0.5, width, 1);
  const outline = page.wet_outline;
  if (outline) {
    const wet = outline.map((channel) => outline_range(channel, columns));
    draw_lane(g, lane, lane, columns, wet.length, (c, x) => wet[c](x), colors.wet);
  }
  g.font = 'bold 12px system-ui, sans-serif';
  g.textAlign = 'left';
  g.fillStyle = colors.dry;
  g.fillText('A', 2, 14);
  g.fillStyle = colors.wet;
  g.fillText('B', 2, lane + 14);
  element('wet-state').textContent = outline ? '' : ' (rendering…)';
  show_position();
}

function duration_s() {
  return page.sound.channels[0].length / page.sound.rate_hz;
}

export function show_position() {
  if (!page.sound) return;
  const at = position_s();
  const share = Math.min(1, at / duration_s());
  const box = element('waveform');
  const head = element('playhead');
  const columns = Math.max(1, box.clientWidth - lane_label_width);
  head.style.left = `${box.offsetLeft + lane_label_width + share * columns}px`;
  const slider = element('position');
  slider.value = Math.round(share * Number(slider.max));
  slider.setAttribute('aria-valuetext', `${at.toFixed(1)} s of ${duration_s().toFixed(1)} s`);
}

export function wire_seeking() {
  element('waveform').addEventListener('click', (event) => {
    if (!page.sound) return;
    const box = event.currentTarget.getBoundingClientRect();
    const share = (event.clientX - box.left - lane_label_width) / Math.max(1, box.width - lane_label_width);
    seek(Math.min(1, Math.max(0, share)) * duration_s());
  });
  element('position').addEventListener('input', (event) => {
    if (page.sound) seek((Number(event.target.value) / Number(event.target.max)) * duration_s());
  });
}
