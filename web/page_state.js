// What the page holds: the engine, the tables read from it, the sound, the
// settings and the playback; and the message line.

export const page = {
  engine: null,
  engine_bytes: null,
  worklet_url: null,
  parameters: [],
  presets: [],
  settings: [],
  sound: null,           // {name, rate_hz, channels: [Float32Array]}
  context: null,
  playback: null,        // {source, node}
  playbacks_started: 0,
  sounds_loaded: 0,
  files_refused: 0,
  wet: true,
  impulse_pending: false,
  impulse: null,
};

export const element = (id) => document.getElementById(id);

export function show_message(text) {
  element('message').textContent = text;
}
