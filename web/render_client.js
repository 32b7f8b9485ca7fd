// The page's side of the render worker: the sound and the settings go to it,
// the reverberated outline and the WAV come back. One render at a time; when
// the settings move while one runs, only the newest is rendered next.
import {element, page} from './page_state.js';

// The stretches of the waveforms' outlines: a few per pixel of the widest view.
export const outline_bins = 4096;

const renders = {
  worker: null,
  busy: false,
  wanted: null,    // {key, stereo, settings}
  done_key: null,  // the key of the worker's last render
  failure: null,   // {key, message} of the last render that failed
  waiters: [],     // [{key, resolve, reject}] for a render or a WAV
};

// What the render depends on: the sound, the stereo path and the settings.
export function render_key() {
  return `${page.sounds_loaded}|${element('stereo').checked}|${page.settings.join(',')}`;
}

export function start_render_worker(url, engine_bytes) {
  renders.worker = new Worker(url, {type: 'module'});
  renders.worker.onmessage = (event) => receive(event.data);
  renders.worker.postMessage({type: 'engine', bytes: engine_bytes});
}

export function send_sound(sound) {
  renders.done_key = null;
  renders.wanted = null;
  renders.worker.postMessage({type: 'sound', rate_hz: sound.rate_hz, channels: sound.channels});
  request_render();
}

// Asks for the render of what the page holds now.
export function request_render() {
  if (!page.sound) return;
  renders.wanted = {key: render_key(), stereo: element('stereo').checked, settings: page.settings.slice()};
  page.wet_outline = null;
  pump();
}

function pump() {
  const job = renders.wanted;
  if (renders.busy || !job || job.key === renders.done_key) return;
  renders.busy = true;
  renders.worker.postMessage({type: 'render', bins: outline_bins, ...job});
}

function receive(message) {
  if (message.type === 'rendered' || (message.type === 'failed' && message.request === 'render')) {
    renders.busy = false;
    renders.done_key = message.key;
    renders.failure = message.type === 'failed' ? {key: message.key, message: message.message} : null;
    if (message.key === render_key()) {
      page.wet_outline = message.outline || null;
      page.on_rendered?.();
    }
    settle_waiters('render', message);
    pump();
  } else {
    settle_waiters('wav', message);
  }
}

function settle_waiters(kind, message) {
  const remaining = [];
  for (const waiter of renders.waiters) {
    if (waiter.kind !== kind || waiter.key !== message.key) remaining.push(waiter);
    else if (message.type === 'failed') waiter.reject(new Error(message.message));
    else waiter.resolve(message);
  }
  renders.waiters = remaining;
}

function wait_for(kind, key) {
  return new Promise((resolve, reject) => renders.waiters.push({kind, key, resolve, reject}));
}

// The WAV of the sound as the page holds it now, rendered first if need be.
export async function reverberated_wav() {
  const key = render_key();
  if (renders.done_key !== key) {
    const rendered = wait_for('render', key);
    request_render();
    await rendered;
  } else if (renders.failure?.key === key) {
    throw new Error(renders.failure.message);
  }
  const answer = wait_for('wav', key);
  renders.worker.postMessage({type: 'wav', key});
  return (await answer).wav;
}
