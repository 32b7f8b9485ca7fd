// The reverb in the audio thread: the engine's players (each a reverb at the
// sound's rate) run every block the browser asks for. A control that moves
// while the sound plays must not click, and a setting changed inside a
// ringing reverb would: its lines would carry the step (a new pre-delay
// reads another point of the input, a new gain scales what rings) and give
// it back on every pass. So no running reverb is ever changed:
// - a change opens a new player with the new settings; over 20 ms the input
//   moves from the player that had it to the new one, and the old one rings
//   out with its own settings, as a room does after the source has moved on;
// - a player that has fallen silent is closed; when too many still ring,
//   the oldest fades out over 20 ms and is closed;
// - changes come at most every 50 ms (the last one waiting wins).
// The A/B switch crossfades between the dry input and the reverberated
// output, which keeps running either way. With nothing changing, the output
// is the one player's own, bit for bit.
import {instantiate_engine} from './engine.js';

const fade_seconds = 0.02;
const change_interval_seconds = 0.05;
const silent_level = 2 ** -20;  // -120 dB: a player below it for
const silent_seconds = 0.3;     // this long is done ringing
const most_players = 8;

class ombrel_reverb_processor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const {engine_bytes, input_channels, stereo, settings} = options.processorOptions;
    this.engine = instantiate_engine(engine_bytes);
    this.input_channels = input_channels;
    this.stereo = stereo;
    this.output_channels = stereo ? 2 : input_channels;
    this.fade_step = 1 / Math.max(1, Math.round(fade_seconds * sampleRate));
    this.change_frames = Math.round(change_interval_seconds * sampleRate);
    this.silent_frames = Math.round(silent_seconds * sampleRate);
    this.since_change = this.change_frames;
    this.pending = null;
    this.wet = true;
    this.wet_gain = 1;  // 0 dry to 1 reverberated
    // Each voice: a player, the gain of its input and of its output, where
    // each is heading, and how long its output has been silent.
    this.voices = [this.open_voice(settings, 1)];
    this.port.onmessage = (event) => this.receive(event.data);
  }

  open_voice(settings, input_gain) {
    const e = this.engine.exports;
    const player = e.player_open(sampleRate, this.input_channels, this.stereo ? 1 : 0);
    if (!player) throw new Error(`the filter cannot run at ${sampleRate} Hz`);
    settings.forEach((value, index) => e.player_set(player, index, value));
    return {player, input_gain, input_target: 1, output_gain: 1, output_target: 1, silent_for: 0, views: null};
  }

  // A voice's input and output channels as arrays over the engine's memory,
  // made again only when the block size changes or the memory has grown:
  // nothing is allocated in a block otherwise.
  views(voice, frames) {
    const e = this.engine.exports;
    const held = voice.views;
    if (held && held.frames === frames && held.buffer === e.memory.buffer) return held;
    const channels = (count, address) => Array.from({length: count}, (_, c) => this.engine.floats(address(c), frames));
    voice.views = {
      frames,
      buffer: e.memory.buffer,
      inputs: channels(this.input_channels, (c) => e.player_input(voice.player, c)),
      outputs: channels(this.output_channels, (c) => e.player_output(voice.player, c)),
    };
    return voice.views;
  }

  receive(message) {
    if (message.type === 'settings') this.pending = message.settings.slice();
    else if (message.type === 'wet') this.wet = message.wet;
  }

  // The new settings take the input; the voice that had it rings out.
  change() {
    if (this.pending === null || this.since_change < this.change_frames) return;
    for (const voice of this.voices) voice.input_target = 0;
    this.voices.push(this.open_voice(this.pending, 0));
    this.pending = null;
    this.since_change = 0;
    const ringing = this.voices.filter((v) => v.output_target > 0);
    for (let i = 0; i < ringing.length - most_players; ++i) ringing[i].output_target = 0;
  }

  // Closes the voices that are done: faded out, or silent with no input.
  retire() {
    if (!this.voices.some(this.is_done, this)) return;
    for (const voice of this.voices) if (this.is_done(voice)) this.engine.exports.player_close(voice.player);
    this.voices = this.voices.filter((voice) => !this.is_done(voice));
  }

  is_done(voice) {
    return voice.input_target === 0 && voice.input_gain === 0 &&
      (voice.output_gain === 0 || voice.silent_for >= this.silent_frames);
  }

  process(inputs, outputs) {
    const e = this.engine.exports;
    const input = inputs[0];
    const output = outputs[0];
    const frames = output[0].length;
    this.change();
    this.since_change += frames;

    const steady = this.voices.length === 1 && this.voices[0].input_gain === 1 && this.voices[0].output_gain === 1;
    for (const voice of this.voices) {
      for (let c = 0; c < this.input_channels; ++c) {
        const into = this.views(voice, frames).inputs[c];
        const from = input.length ? input[Math.min(c, input.length - 1)] : null;
        if (!from) into.fill(0);
        else if (voice.input_gain === voice.input_target && voice.input_gain === 1) into.set(from);
        else {
          let gain = voice.input_gain;
          for (let f = 0; f < frames; ++f) {
            gain = step_towards(gain, voice.input_target, this.fade_step);
            into[f] = from[f] * gain;
          }
        }
      }
      voice.input_gain = ramp_end(voice.input_gain, voice.input_target, this.fade_step, frames);
      if (e.player_process(voice.player, frames) !== 0) throw new Error('the filter processed less than asked');
    }

    const wet_target = this.wet ? 1 : 0;
    for (let c = 0; c < this.output_channels; ++c) {
      const out = output[c];
      if (steady) out.set(this.views(this.voices[0], frames).outputs[c]);
      else {
        out.fill(0);
        for (const voice of this.voices) {
          const played = this.views(voice, frames).outputs[c];
          let gain = voice.output_gain;
          for (let f = 0; f < frames; ++f) {
            gain = step_towards(gain, voice.output_target, this.fade_step);
            out[f] += played[f] * gain;
          }
        }
      }
      if (this.wet_gain === 1 && wet_target === 1) continue;
      const dry = input.length ? input[Math.min(c, input.length - 1)] : null;
      let gain = this.wet_gain;
      for (let f = 0; f < frames; ++f) {
        gain = step_towards(gain, wet_target, this.fade_step);
        const dry_value = dry ? dry[f] : 0;
        out[f] = dry_value + (out[f] - dry_value) * gain;
      }
    }
    this.wet_gain = ramp_end(this.wet_gain, wet_target, this.fade_step, frames);

    for (const voice of this.voices) {
      voice.output_gain = ramp_end(voice.output_gain, voice.output_target, this.fade_step, frames);
      let loudest = 0;
      for (let c = 0; c < this.output_channels; ++c) {
        const played = this.views(voice, frames).outputs[c];
        for (let f = 0; f < frames; ++f) loudest = Math.max(loudest, Math.abs(played[f]));
      }
      voice.silent_for = loudest < silent_level ? voice.silent_for + frames : 0;
    }
    this.retire();
    return true;
  }
}

function step_towards(value, target, step) {
  return value < target ? Math.min(target, value + step) : value > target ? Math.max(target, value - step) : value;
}

// Where step_towards leaves `value` after `frames` steps.
function ramp_end(value, target, step, frames) {
  return value < target ? Math.min(target, value + step * frames) : Math.max(target, value - step * frames);
}

registerProcessor('ombrel-reverb', ombrel_reverb_processor);
