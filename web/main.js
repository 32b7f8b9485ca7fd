// The audition page: a sound (the demo's or the user's), the reverb's three
// controls and presets from the engine's tables, real-time playback through
// the audio worklet, the impulse response's decay and figures, and the
// reverberated file for download. Everything runs here; nothing is sent
// anywhere.
import {build_controls, set_parameter} from './controls.js';
import {download, render_sound} from './download.js';
import {load_engine} from './engine_loading.js';
import {as_float_text} from './number_text.js';
import {element, page, show_message} from './page_state.js';
import {play, render_through_worklet, stop, toggle_play, toggle_wet} from './player.js';
import {use_demo, use_file} from './sounds.js';
import {draw_decay, draw_waveform} from './views.js';

function wire_events() {
  element('use-demo').addEventListener('click', use_demo);
  element('file').addEventListener('change', (event) => {
    const [file] = event.target.files;
    // Cleared, so that choosing the same file again loads it again.
    event.target.value = '';
    if (file) use_file(file);
  });
  element('play').addEventListener('click', toggle_play);
  element('wet').addEventListener('click', toggle_wet);
  element('download').addEventListener('click', download);
  element('stereo').addEventListener('change', () => {
    const playing = Boolean(page.playback);
    stop();
    if (playing) play();
  });
  window.addEventListener('resize', () => {
    draw_waveform();
    draw_decay(page.impulse);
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
  // Space plays and stops, except where it types or presses something.
  document.addEventListener('keydown', (event) => {
    if (event.key !== ' ' || event.repeat) return;
    const target = event.target;
    const types = target instanceof HTMLInputElement && target.type !== 'range';
    if (types || target instanceof HTMLButtonElement || target instanceof HTMLSelectElement ||
        target instanceof HTMLTextAreaElement)
      return;
    event.preventDefault();
    toggle_play();
  });
}

async function start() {
  try {
    await load_engine();
  } catch (error) {
    show_message(`The reverb engine could not be loaded (${error.message}).`);
    return;
  }
  page.parameters = page.engine.parameters();
  page.presets = page.engine.presets();
  build_controls();
  wire_events();
  page.parameters.forEach((p) => set_parameter(p.index, as_float_text(p.default_value), 'default'));
  use_demo();
  document.body.dataset.ready = 'true';
}

// For the page's tests: the two renders, and what the page shows.
window.ombrel_audition = {
  render_sound,
  render_through_worklet,
  settings: () => page.settings.slice(),
  loads: () => ({loaded: page.sounds_loaded, refused: page.files_refused}),
  sound: () => page.sound && {name: page.sound.name, rate_hz: page.sound.rate_hz, channels: page.sound.channels.length},
  // The playback running (how many have started, so a restart shows) and the
  // time its context has played.
  playback: () => page.playback && {started: page.playbacks_started, time_s: page.context.currentTime},
};

start();
