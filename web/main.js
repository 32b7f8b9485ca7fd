// The audition page: a sound (the demo's or the user's), the reverb's three
// controls and presets from the engine's tables, real-time playback through
// the audio worklet, the impulse response's decay and figures, and the
// reverberated file for download. Everything runs here; nothing is sent
// anywhere.
import {instantiate_engine} from './engine.js';

const engine_file = 'ombrel-engine.wasm';
const slider_steps = 1000;
const fallback_rate_hz = 48000;  // for a file whose rate its header does not say

const page = {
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

const element = (id) => document.getElementById(id);

function show_message(text) {
  element('message').textContent = text;
}

// ---- Controls ---------------------------------------------------------------

// A parameter spanning decades (Reverb Time) moves logarithmically along its
// slider; the others linearly.
function is_logarithmic(parameter) {
  return parameter.lower > 0 && parameter.upper / parameter.lower >= 1000;
}

function slider_to_value(parameter, position) {
  const share = position / slider_steps;
  const value = is_logarithmic(parameter)
    ? parameter.lower * Math.pow(parameter.upper / parameter.lower, share)
    : parameter.lower + (parameter.upper - parameter.lower) * share;
  return round_for_display(Math.min(parameter.upper, Math.max(parameter.lower, value)));
}

function value_to_slider(parameter, value) {
  const share = is_logarithmic(parameter)
    ? Math.log(value / parameter.lower) / Math.log(parameter.upper / parameter.lower)
    : (value - parameter.lower) / (parameter.upper - parameter.lower);
  return Math.round(Math.min(1, Math.max(0, share)) * slider_steps);
}

// Three significant digits, at most two decimals: values a user can type.
function round_for_display(value) {
  if (value === 0) return 0;
  const digits = Math.max(0, Math.min(2, 2 - Math.floor(Math.log10(Math.abs(value)))));
  return Number(value.toFixed(digits));
}

// The value as the filter keeps it: single precision.
const as_float = (value) => Math.fround(value);

function value_text(parameter, value) {
  return parameter.unit ? `${value} ${parameter.unit}` : `${value}`;
}

function range_text(parameter) {
  const bound = (value) => value_text(parameter, as_float_text(value));
  return `${bound(parameter.lower)} to ${bound(parameter.upper)}`;
}

function build_controls() {
  const container = element('controls');
  for (const parameter of page.parameters) {
    const id = `parameter-${parameter.symbol}`;
    const row = document.createElement('div');
    row.className = 'control';
    const label = document.createElement('label');
    label.htmlFor = id;
    label.textContent = parameter.unit ? `${parameter.name} (${parameter.unit})` : parameter.name;
    const slider = document.createElement('input');
    slider.type = 'range';
    slider.id = id;
    slider.min = 0;
    slider.max = slider_steps;
    slider.step = 1;
    const number = document.createElement('input');
    number.type = 'number';
    number.id = `${id}-value`;
    number.min = parameter.lower;
    number.max = parameter.upper;
    number.step = 'any';
    number.setAttribute('aria-label', label.textContent);
    const range = document.createElement('span');
    range.className = 'range';
    range.id = `${id}-range`;
    range.textContent =
      `${range_text(parameter)}, ` +
      `default ${value_text(parameter, as_float_text(parameter.default_value))}`;
    slider.setAttribute('aria-describedby', range.id);
    number.setAttribute('aria-describedby', range.id);
    slider.addEventListener('input', () => {
      set_parameter(parameter.index, slider_to_value(parameter, Number(slider.value)), 'slider');
      element('preset').value = '';
    });
    number.addEventListener('change', () => {
      const value = Number(number.value);
      if (number.value === '' || !Number.isFinite(value) || value < parameter.lower || value > parameter.upper) {
        show_message(`${parameter.name} takes ${range_text(parameter)}.`);
        number.value = page.settings[parameter.index];
        return;
      }
      show_message('');
      set_parameter(parameter.index, value, 'number');
      element('preset').value = '';
    });
    row.append(label, slider, number, range);
    container.append(row);
    parameter.slider = slider;
    parameter.number = number;
  }
  const select = element('preset');
  for (const preset of page.presets) {
    const option = document.createElement('option');
    option.value = preset.key;
    option.textContent = preset.label;
    select.append(option);
  }
  select.addEventListener('change', () => {
    const preset = page.presets.find((p) => p.key === select.value);
    if (!preset) return;
    preset.values.forEach((value, index) => set_parameter(index, as_float_text(value), 'preset'));
  });
}

// A single-precision table value as the shortest decimal that reads back as
// it (0.3f shows as 0.3, not 0.30000001192092896).
function as_float_text(value) {
  for (let digits = 1; digits <= 9; ++digits) {
    const text = Number(value.toPrecision(digits));
    if (Math.fround(text) === value) return text;
  }
  return value;
}

function set_parameter(index, value, from) {
  const parameter = page.parameters[index];
  page.settings[index] = value;
  if (from !== 'slider') parameter.slider.value = value_to_slider(parameter, value);
  if (from !== 'number') parameter.number.value = value;
  parameter.slider.setAttribute('aria-valuetext', value_text(parameter, value));
  if (page.playback) page.playback.node.port.postMessage({type: 'settings', settings: page.settings.slice()});
  schedule_impulse();
}

// ---- Sounds -----------------------------------------------------------------

function use_sound(sound) {
  stop();
  ++page.sounds_loaded;
  page.sound = sound;
  const channels = sound.channels.length;
  const seconds = sound.channels[0].length / sound.rate_hz;
  element('sound-name').textContent =
    `${sound.name}: ${channels === 1 ? 'mono' : 'stereo'}, ${sound.rate_hz} Hz, ${seconds.toFixed(2)} s`;
  const stereo = element('stereo');
  stereo.disabled = channels !== 1;
  if (channels !== 1) stereo.checked = false;
  element('play').disabled = false;
  element('download').disabled = false;
  draw_waveform();
  schedule_impulse();
}

function use_demo() {
  show_message('');
  const demo = page.engine.demo_signal();
  use_sound({name: 'Demo sound', ...demo});
}

// The rate a file's header states (WAV, FLAC, Ogg Vorbis or Opus): decoding
// at that rate keeps the samples as they are, where another would resample.
function header_rate(bytes) {
  const view = new DataView(bytes);
  const tag = (offset, length) =>
    offset + length <= view.byteLength
      ? String.fromCharCode(...new Uint8Array(bytes, offset, length))
      : '';
  if (tag(0, 4) === 'RIFF' && tag(8, 4) === 'WAVE') {
    for (let offset = 12; offset + 8 <= view.byteLength;) {
      const size = view.getUint32(offset + 4, true);
      if (tag(offset, 4) === 'fmt ' && offset + 16 <= view.byteLength) return view.getUint32(offset + 12, true);
      offset += 8 + size + (size & 1);
    }
    return null;
  }
  if (tag(0, 4) === 'fLaC' && view.byteLength >= 21)
    return (view.getUint8(18) << 12) | (view.getUint8(19) << 4) | (view.getUint8(20) >> 4);
  if (tag(0, 4) === 'OggS') {
    const head = tag(0, Math.min(view.byteLength, 512));
    const vorbis = head.indexOf('\x01vorbis');
    if (vorbis >= 0 && vorbis + 16 <= view.byteLength) return view.getUint32(vorbis + 12, true);
    if (head.includes('OpusHead')) return 48000;
  }
  return null;
}

function refuse(text) {
  show_message(text);
  ++page.files_refused;
}

// A WAV file of integer or float samples, read as libsndfile reads it for the
// program (full scale 1.0 at the most negative integer), or null for any
// other file. Browsers scale integer samples their own way (Chromium divides
// positive 16-bit values by 32767), which would change every sample.
function read_wav(bytes) {
  const view = new DataView(bytes);
  const tag = (offset) => String.fromCharCode(...new Uint8Array(bytes, offset, 4));
  if (view.byteLength < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') return null;
  let format = null;
  for (let offset = 12; offset + 8 <= view.byteLength;) {
    const id = tag(offset);
    const size = view.getUint32(offset + 4, true);
    const start = offset + 8;
    if (id === 'fmt ' && size >= 16 && start + 16 <= view.byteLength) {
      let code = view.getUint16(start, true);
      if (code === 0xfffe && size >= 26 && start + 26 <= view.byteLength) code = view.getUint16(start + 24, true);
      format = {
        code,
        channels: view.getUint16(start + 2, true),
        rate_hz: view.getUint32(start + 4, true),
        block_bytes: view.getUint16(start + 12, true),
        bits: view.getUint16(start + 14, true),
      };
    } else if (id === 'data' && format) {
      return wav_samples(view, format, start, Math.min(size, view.byteLength - start));
    }
    offset = start + size + (size & 1);
  }
  return null;
}

function wav_samples(view, format, start, size) {
  const {code, channels, bits} = format;
  const bytes_per_sample = bits / 8;
  const readers = {
    '1:8': (o) => (view.getUint8(o) - 128) / 128,
    '1:16': (o) => view.getInt16(o, true) / 32768,
    '1:24': (o) => ((view.getInt8(o + 2) << 16) | (view.getUint8(o + 1) << 8) | view.getUint8(o)) / 8388608,
    '1:32': (o) => Math.fround(view.getInt32(o, true)) / 2147483648,
    '3:32': (o) => view.getFloat32(o, true),
    '3:64': (o) => view.getFloat64(o, true),
  };
  const doubles = code === 3 && bits === 64;
  const read = readers[`${code}:${bits}`];
  if (!read || channels < 1 || format.block_bytes !== channels * bytes_per_sample) return null;
  const frames = Math.floor(size / format.block_bytes);
  const out = [];
  for (let c = 0; c < channels; ++c) {
    const samples = doubles ? new Float64Array(frames) : new Float32Array(frames);
    for (let f = 0; f < frames; ++f) samples[f] = read(start + f * format.block_bytes + c * bytes_per_sample);
    out.push(doubles ? page.engine.float_samples(samples) : samples);
  }
  return {rate_hz: format.rate_hz, channels: out};
}

async function use_file(file) {
  show_message('');
  let bytes;
  try {
    bytes = await file.arrayBuffer();
  } catch (error) {
    refuse(`“${file.name}” cannot be read: ${error.message}`);
    return;
  }
  const wav = read_wav(bytes);
  if (wav) {
    if (wav.channels.length > 2) refuse(`“${file.name}” has ${wav.channels.length} channels: this page plays mono and stereo sounds.`);
    else if (wav.channels[0].length === 0) refuse(`“${file.name}” holds no samples.`);
    else if (wav.rate_hz < 1 || wav.rate_hz > page.engine.highest_rate_hz()) refuse(`“${file.name}” has a rate of ${wav.rate_hz} Hz, which the reverb does not run at.`);
    else use_sound({name: file.name, ...wav});
    return;
  }
  let buffer;
  try {
    const stated = header_rate(bytes);
    const rate_hz = stated >= 3000 && stated <= 768000 ? stated : fallback_rate_hz;
    buffer = await new OfflineAudioContext(1, 1, rate_hz).decodeAudioData(bytes);
  } catch (error) {
    refuse(`“${file.name}” cannot be played: it is not a sound this browser can decode (WAV, FLAC, OGG or MP3).`);
    return;
  }
  if (buffer.numberOfChannels > 2) {
    refuse(`“${file.name}” has ${buffer.numberOfChannels} channels: this page plays mono and stereo sounds.`);
    return;
  }
  if (buffer.length === 0) {
    refuse(`“${file.name}” holds no samples.`);
    return;
  }
  const channels = [];
  for (let c = 0; c < buffer.numberOfChannels; ++c) channels.push(buffer.getChannelData(c).slice());
  use_sound({name: file.name, rate_hz: buffer.sampleRate, channels});
}

// ---- Playback ----------------------------------------------------------------

function output_channels() {
  return element('stereo').checked ? 2 : page.sound.channels.length;
}

function sound_buffer(context) {
  const {channels} = page.sound;
  const buffer = context.createBuffer(channels.length, channels[0].length, page.sound.rate_hz);
  channels.forEach((channel, c) => buffer.copyToChannel(channel, c));
  return buffer;
}

// The graph that plays and that renders offline alike: the sound through the
// reverb worklet.
async function reverb_graph(context, loop) {
  await context.audioWorklet.addModule(page.worklet_url);
  const input_channels = page.sound.channels.length;
  const node = new AudioWorkletNode(context, 'ombrel-reverb', {
    numberOfInputs: 1,
    numberOfOutputs: 1,
    outputChannelCount: [output_channels()],
    channelCount: input_channels,
    channelCountMode: 'explicit',
    channelInterpretation: 'discrete',
    processorOptions: {
      engine_bytes: page.engine_bytes,
      input_channels,
      stereo: element('stereo').checked,
      settings: page.settings.slice(),
    },
  });
  node.port.postMessage({type: 'wet', wet: page.wet});
  const source = new AudioBufferSourceNode(context, {buffer: sound_buffer(context), loop});
  source.connect(node).connect(context.destination);
  return {source, node};
}

async function play() {
  if (!page.sound || page.playback) return;
  const button = element('play');
  button.disabled = true;
  try {
    if (!page.context || page.context.sampleRate !== page.sound.rate_hz) {
      if (page.context) page.context.close();
      page.context = new AudioContext({sampleRate: page.sound.rate_hz});
    }
    await page.context.resume();
    page.playback = await reverb_graph(page.context, true);
    page.playback.source.start();
    ++page.playbacks_started;
    button.textContent = 'Stop';
    button.setAttribute('aria-pressed', 'true');
  } catch (error) {
    show_message(`Playback failed: ${error.message}`);
    page.playback = null;
  } finally {
    button.disabled = false;
  }
}

function stop() {
  if (!page.playback) return;
  const {source, node} = page.playback;
  source.stop();
  source.disconnect();
  node.disconnect();
  node.port.close();
  page.playback = null;
  const button = element('play');
  button.textContent = 'Play';
  button.setAttribute('aria-pressed', 'false');
}

function toggle_play() {
  if (page.playback) stop();
  else play();
}

function toggle_wet() {
  page.wet = !page.wet;
  const button = element('wet');
  button.setAttribute('aria-pressed', String(page.wet));
  button.textContent = page.wet ? 'Hearing: reverberated' : 'Hearing: dry';
  if (page.playback) page.playback.node.port.postMessage({type: 'wet', wet: page.wet});
}

// ---- Rendering ---------------------------------------------------------------

// The reverberated sound as `ombrel render --float --tail 0` writes it.
function render_sound() {
  const {rate_hz, channels} = page.sound;
  return page.engine.render(rate_hz, channels, element('stereo').checked, page.settings);
}

// The same through the playback graph, in an OfflineAudioContext; each of
// `changes` ({time_s, settings}) is sent to the worklet as a control's move
// is while playing.
async function render_through_worklet(changes = []) {
  const {rate_hz, channels} = page.sound;
  const context = new OfflineAudioContext(output_channels(), channels[0].length, rate_hz);
  const {source, node} = await reverb_graph(context, false);
  for (const change of changes)
    context.suspend(change.time_s).then(() => {
      node.port.postMessage({type: 'settings', settings: change.settings});
      context.resume();
    });
  source.start();
  const rendered = await context.startRendering();
  const outputs = [];
  for (let c = 0; c < rendered.numberOfChannels; ++c) outputs.push(rendered.getChannelData(c).slice());
  return outputs;
}

// A WAV file of 32-bit float samples (format 3, with the fact chunk that
// non-PCM formats carry).
function float_wav(channels, rate_hz) {
  const frames = channels[0].length;
  const count = channels.length;
  const data_bytes = frames * count * 4;
  const bytes = new ArrayBuffer(58 + data_bytes);
  const view = new DataView(bytes);
  const text = (offset, value) => [...value].forEach((c, i) => view.setUint8(offset + i, c.charCodeAt(0)));
  text(0, 'RIFF');
  view.setUint32(4, 50 + data_bytes, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  view.setUint32(16, 18, true);
  view.setUint16(20, 3, true);
  view.setUint16(22, count, true);
  view.setUint32(24, rate_hz, true);
  view.setUint32(28, rate_hz * count * 4, true);
  view.setUint16(32, count * 4, true);
  view.setUint16(34, 32, true);
  view.setUint16(36, 0, true);
  text(38, 'fact');
  view.setUint32(42, 4, true);
  view.setUint32(46, frames, true);
  text(50, 'data');
  view.setUint32(54, data_bytes, true);
  for (let f = 0, offset = 58; f < frames; ++f)
    for (let c = 0; c < count; ++c, offset += 4) view.setFloat32(offset, channels[c][f], true);
  return new Blob([bytes], {type: 'audio/wav'});
}

function download() {
  if (!page.sound) return;
  let wav;
  try {
    wav = float_wav(render_sound(), page.sound.rate_hz);
  } catch (error) {
    show_message(`Rendering failed: ${error.message}`);
    return;
  }
  const link = document.createElement('a');
  link.href = URL.createObjectURL(wav);
  const base = page.sound.name.replace(/\.[^.]*$/, '').replace(/[^\w.-]+/g, '-') || 'sound';
  link.download = `${base}-ombrel.wav`;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

// ---- Drawing -----------------------------------------------------------------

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

function draw_waveform() {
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

function schedule_impulse() {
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

function draw_decay(result) {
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

// ---- Start -------------------------------------------------------------------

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

// The worklet and the engine's loader, fetched once and kept as blobs, so
// that playback starts without the network once the page has loaded.
async function worklet_in_memory() {
  const fetch_text = async (name) => {
    const response = await fetch(name);
    if (!response.ok) throw new Error(`${name}: ${response.status}`);
    return response.text();
  };
  const as_module = (text) => URL.createObjectURL(new Blob([text], {type: 'text/javascript'}));
  const loader_url = as_module(await fetch_text('engine.js'));
  const worklet = await fetch_text('reverb-worklet.js');
  const import_line = "from './engine.js'";
  if (!worklet.includes(import_line)) throw new Error('reverb-worklet.js does not import engine.js');
  return as_module(worklet.replace(import_line, `from '${loader_url}'`));
}

async function start() {
  try {
    const response = await fetch(engine_file);
    if (!response.ok) throw new Error(`${engine_file}: ${response.status}`);
    page.engine_bytes = await response.arrayBuffer();
    page.engine = instantiate_engine(page.engine_bytes);
    page.worklet_url = await worklet_in_memory();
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
