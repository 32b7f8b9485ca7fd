// What the page holds: the engine, the tables read from it, the sound, the
// settings and the playback; and the message line.

export const page = {
  engine: null,
  engine_bytes: null,
  worklet_url: null,
  parameters: [],
  presets: [],
  settings: [],
  sound: null,            // {name, rate_hz, channels: [Float32Array], decoded_by, playable}
  pending_file: null,     // a file chosen before the engine was ready
  context: null,
  playback: null,         // {context, node, level, volume, buffer, source, started_at, offset_s}
  transport: 'stopped',   // 'starting', 'playing', 'paused'
  want_playing: false,
  settling: false,
  generation: 0,          // moves on at every stop, which ends a start in progress
  position_s: 0,          // where playback starts while there is none
  playbacks_started: 0,
  sources_playing: 0,
  sounds_loaded: 0,
  files_refused: 0,
  wet: true,
  sound_outline: null,    // outline.js's, as the render worker has it
  dry_outline: null,      // the sound's outline, made once per sound
  wet_outline: null,      // the reverberated sound's outline from the render worker
  downloading: false,
  impulse_pending: false,
  impulse: null,
  on_rendered: null,      // views' hooks, set by main.js
  on_position: null,
};

export const element = (id) => document.getElementById(id);

export function show_message(text) {
  element('message').textContent = text;
}
