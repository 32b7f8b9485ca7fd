// Playback: the sound looped through the reverb's audio worklet, then a
// level meter and the volume. One playback at a time, whatever the timing of
// the presses: a press only says whether playing is wanted, and one loop at a
// time brings the playback there (starting, pausing or resuming), so a press
// while it starts is taken once it has started. Pausing suspends the audio
// context, which holds the reverb where it is; seeking starts the sound
// again elsewhere into the same, still ringing reverb.
import {element, page} from './page_state.js';

export function output_channels() {
  return element('stereo').checked ? 2 : page.sound.channels.length;
}

function sound_buffer(context) {
  const {channels} = page.sound;
  const buffer = context.createBuffer(channels.length, channels[0].length, page.sound.rate_hz);
  channels.forEach((channel, c) => buffer.copyToChannel(channel, c));
  return buffer;
}

// The reverb worklet at the context's rate, as it plays and as it renders
// offline alike.
async function reverb_node(context) {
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
  return node;
}

// Whether this browser plays a sound at this rate (Chromium: 3 to 768 kHz).
export function can_play_at(rate_hz) {
  try {
    new OfflineAudioContext(1, 1, rate_hz);
    return true;
  } catch {
    return false;
  }
}

// ---- The transport's state ------------------------------------------------------

// 'stopped', 'starting', 'playing' or 'paused'.
function set_state(state) {
  page.transport = state;
  show_transport();
}

function show_transport() {
  const button = element('play');
  // The label says what a press does: play while it is not wanted, pause while it is.
  button.textContent = page.want_playing ? 'Pause' : 'Play';
  button.dataset.state = page.transport;
}

export function toggle_play() {
  set_playing(!page.want_playing);
}

export function set_playing(wanted) {
  page.want_playing = wanted && Boolean(page.sound?.playable);
  show_transport();
  settle();
}

async function settle() {
  if (page.settling) return;
  page.settling = true;
  try {
    while (page.want_playing !== (page.transport === 'playing')) {
      if (page.want_playing) await start_or_resume();
      else await pause();
    }
  } catch (error) {
    stop();
    element('play-note').textContent = `Playback failed: ${error.message}`;
  } finally {
    page.settling = false;
    show_transport();
  }
}

async function start_or_resume() {
  const generation = page.generation;
  if (page.playback) {
    await page.playback.context.resume();
    if (generation === page.generation) set_state('playing');
    return;
  }
  set_state('starting');
  if (!page.context || page.context.sampleRate !== page.sound.rate_hz) {
    if (page.context) page.context.close();
    page.context = new AudioContext({sampleRate: page.sound.rate_hz});
  }
  const context = page.context;
  await context.resume();
  const node = await reverb_node(context);
  // Stopped or changed meanwhile: this one is not wanted.
  if (generation !== page.generation) {
    node.port.close();
    return;
  }
  const level = new AnalyserNode(context, {fftSize: 2048});
  const volume = new GainNode(context, {gain: volume_gain()});
  node.connect(level).connect(volume).connect(context.destination);
  page.playback = {context, node, level, volume, buffer: sound_buffer(context), source: null, started_at: 0, offset_s: 0};
  start_source(page.position_s);
  ++page.playbacks_started;
  set_state('playing');
  animate();
}

async function pause() {
  const generation = page.generation;
  await page.playback.context.suspend();
  if (generation === page.generation) set_state('paused');
}

function start_source(offset_s) {
  const playback = page.playback;
  if (playback.source) end_source(playback.source);
  const source = new AudioBufferSourceNode(playback.context, {buffer: playback.buffer, loop: true});
  source.connect(playback.node);
  source.start(0, offset_s);
  ++page.sources_playing;
  playback.source = source;
  playback.started_at = playback.context.currentTime;
  playback.offset_s = offset_s;
}

function end_source(source) {
  source.stop();
  source.disconnect();
  --page.sources_playing;
}

// Ends the playback at once (a new sound, the stereo path switched): nothing
// plays until Play is pressed again.
export function stop() {
  ++page.generation;
  page.want_playing = false;
  const playback = page.playback;
  if (playback) {
    end_source(playback.source);
    playback.node.disconnect();
    playback.node.port.close();
    playback.volume.disconnect();
    page.playback = null;
  }
  page.transport = 'stopped';
  show_transport();
}

// Where in the sound the playback is, in seconds.
export function position_s() {
  const playback = page.playback;
  if (!playback) return page.position_s;
  const duration = playback.buffer.duration;
  return (playback.offset_s + (playback.context.currentTime - playback.started_at)) % duration;
}

export function seek(seconds) {
  page.position_s = Math.min(Math.max(0, seconds), page.sound.channels[0].length / page.sound.rate_hz);
  if (page.playback) start_source(page.position_s);
  page.on_position?.();
}

// ---- Volume, A/B and the level meter ---------------------------------------------

// The slider's 0 to 100 as a gain, squared so that its middle sounds half way.
function volume_gain() {
  const share = Number(element('volume').value) / 100;
  return share * share;
}

export function set_volume() {
  const slider = element('volume');
  slider.setAttribute('aria-valuetext', `${slider.value} %`);
  if (page.playback) page.playback.volume.gain.value = volume_gain();
}

export function set_wet(wet) {
  page.wet = wet;
  if (page.playback) page.playback.node.port.postMessage({type: 'wet', wet});
}

export function send_settings() {
  if (page.playback) page.playback.node.port.postMessage({type: 'settings', settings: page.settings.slice()});
}

const quietest_db = -60;

// The meter (the reverb's output, before the volume) and the playhead, once a
// frame while there is a playback.
function animate() {
  const playback = page.playback;
  if (!playback) {
    show_level(null);
    return;
  }
  const samples = new Float32Array(playback.level.fftSize);
  playback.level.getFloatTimeDomainData(samples);
  let peak = 0;
  for (const value of samples) peak = Math.max(peak, Math.abs(value));
  show_level(page.transport === 'playing' ? peak : null);
  page.on_position?.();
  requestAnimationFrame(animate);
}

function show_level(peak) {
  const meter = element('level');
  const text = element('level-text');
  if (peak === null) {
    meter.value = quietest_db;
    text.textContent = 'silent';
    return;
  }
  const db = peak > 0 ? 20 * Math.log10(peak) : -Infinity;
  meter.value = Math.max(quietest_db, Math.min(0, db));
  text.textContent = db < quietest_db ? `below ${quietest_db} dB` : `${db.toFixed(1)} dB${db > 0 ? ' (clips)' : ''}`;
}

// ---- Rendering through the worklet -----------------------------------------------

// The sound through the playback's worklet, in an OfflineAudioContext; each
// of `changes` ({time_s, settings}) is sent to the worklet as a control's
// move is while playing.
export async function render_through_worklet(changes = []) {
  const {rate_hz, channels} = page.sound;
  const context = new OfflineAudioContext(output_channels(), channels[0].length, rate_hz);
  const node = await reverb_node(context);
  const source = new AudioBufferSourceNode(context, {buffer: sound_buffer(context)});
  source.connect(node).connect(context.destination);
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
