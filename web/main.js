// The audition page: a sound (the demo's or the user's), the reverb's three
// controls and presets from the engine's tables, real-time playback through
// the audio worklet, the sound and its reverberated render drawn, the
// impulse response's decay and figures, and the reverberated file for
// download. Everything runs here; nothing is sent anywhere.
import {build_controls, set_parameter} from './controls.js';
import {draw_decay} from './decay_view.js';
import {download, download_name} from './download.js';
import {load_engine} from './engine_loading.js';
import {as_float_text} from './number_text.js';
import {element, page, show_message} from './page_state.js';
import {position_s, render_through_worklet, set_playing, set_volume, set_wet, stop, toggle_play} from './player.js';
import {render_key, request_render, start_render_worker} from './render_client.js';
import {use_demo, use_file} from './sounds.js';
import {draw_waveform, show_position, wire_seeking} from './waveform_view.js';

// Files are taken from the start: one chosen or dropped before the engine
// is ready waits for it.
function wire_files() {
  element('file').addEventListener('change', (event) => {
    const [file] = event.target.files;
    // Cleared, so that choosing the same file again loads it again.
    event.target.value = '';
    if (file) use_file(file);
  });
  const zone = element('drop-zone');
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    zone.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => zone.classList.remove('dragging'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('dragging');
    const [file] = event.dataTransfer.files;
    if (file) use_file(file);
  });
}

function wire_events() {
  element('use-demo').addEventListener('click', use_demo);
  element('play').addEventListener('click', toggle_play);
  for (const id of ['hear-dry', 'hear-wet'])
    element(id).addEventListener('change', () => set_wet(element('hear-wet').checked));
  element('volume').addEventListener('input', set_volume);
  element('download').addEventListener('click', download);
  element('stereo').addEventListener('change', () => {
    const playing = page.want_playing;
    stop();
    request_render();
    if (playing) set_playing(true);
  });
  wire_seeking();
  window.addEventListener('resize', () => {
    draw_waveform();
    draw_decay(page.impulse);
  });
  // Space plays and pauses, except where it types or presses something.
  document.addEventListener('keydown', (event) => {
    if (event.key !== ' ' || event.repeat) return;
    const target = event.target;
    if (target instanceof HTMLButtonElement || target instanceof HTMLSelectElement ||
        target instanceof HTMLTextAreaElement || (target instanceof HTMLInputElement && target.type !== 'range'))
      return;
    event.preventDefault();
    toggle_play();
  });
}

async function start() {
  wire_files();
  element('sound-name').textContent = 'Loading the reverb engine…';
  document.body.dataset.files = 'taken';
  try {
    await load_engine();
  } catch (error) {
    show_message(`The reverb engine could not be loaded (${error.message}).`);
    return;
  }
  start_render_worker(page.worker_url, page.engine_bytes);
  page.on_rendered = draw_waveform;
  page.on_position = show_position;
  page.parameters = page.engine.parameters();
  page.presets = page.engine.presets();
  build_controls();
  wire_events();
  set_volume();
  page.parameters.forEach((p) => set_parameter(p.index, as_float_text(p.default_value), 'default'));
  const pending = page.pending_file;
  page.pending_file = null;
  if (pending) await use_file(pending);
  else use_demo();
  document.body.dataset.ready = 'true';
}

// For the page's tests: the worklet's render, and what the page shows.
window.ombrel_audition = {
  render_through_worklet,
  download_name,
  settings: () => page.settings.slice(),
  loads: () => ({loaded: page.sounds_loaded, refused: page.files_refused}),
  sound: () => page.sound && {name: page.sound.name, rate_hz: page.sound.rate_hz, channels: page.sound.channels.length,
    frames: page.sound.channels[0].length, decoded_by: page.sound.decoded_by},
  // The transport: its state, whether a start or a pause is under way, how
  // many playbacks have started (so that a restart shows), how many sources
  // play, and the time its context has played.
  playback: () => ({state: page.transport, settling: page.settling, started: page.playbacks_started,
    sources: page.sources_playing, time_s: page.playback ? page.playback.context.currentTime : null,
    position_s: page.sound ? position_s() : 0}),
  // The figures shown: for which rate and settings, and whether they are still being measured.
  measured: () => page.impulse && {rate_hz: page.impulse.rate_hz, settings: page.impulse.asked,
    pending: element('decay').getAttribute('aria-busy') === 'true'},
  rendered: () => Boolean(page.wet_outline) && render_key(),
  render_key,
};

start();
