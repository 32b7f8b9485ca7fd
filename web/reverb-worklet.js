// The reverb in the audio thread: the engine's players run every block the
// browser asks for. Changes must not click, so nothing the listener hears
// changes abruptly:
// - two players run the same input; a parameter change goes to the one not
//   heard, the sound crossfades to it, and then the other takes the change
//   while it is silent;
// - the A/B switch crossfades between the dry input and the reverberated
//   output, which keeps running either way.
// With nothing changing, the output is the player's own, bit for bit.
import {instantiate_engine} from './engine.js';

const fade_seconds = 0.02;

class ombrel_reverb_processor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const {engine_bytes, input_channels, stereo, settings} = options.processorOptions;
    this.engine = instantiate_engine(engine_bytes);
    const e = this.engine.exports;
    this.input_channels = input_channels;
    this.output_channels = stereo ? 2 : input_channels;
    this.players = [0, 1].map(() => e.player_open(sampleRate, input_channels, stereo ? 1 : 0));
    if (!this.players[0] || !this.players[1]) throw new Error(`the filter cannot run at ${sampleRate} Hz`);
    this.settings = settings.slice();
    for (const player of this.players) this.apply(player, this.settings);
    this.heard = 0;             // the player heard when no crossfade runs
    this.player_fade = 1;       // 0 to 1: from the other player to `heard`
    this.pending = null;        // settings waiting for the crossfade to end
    this.wet = true;
    this.wet_gain = 1;          // 0 dry to 1 reverberated
    this.fade_step = 1 / Math.max(1, Math.round(fade_seconds * sampleRate));
    this.port.onmessage = (event) => this.receive(event.data);
  }

  apply(player, settings) {
    settings.forEach((value, index) => this.engine.exports.player_set(player, index, value));
  }

  receive(message) {
    if (message.type === 'settings') this.pending = message.settings.slice();
    else if (message.type === 'wet') this.wet = message.wet;
  }

  // A new crossfade starts only when the last one has ended.
  start_change() {
    if (this.player_fade < 1 || this.pending === null) return;
    const next = 1 - this.heard;
    this.apply(this.players[next], this.pending);
    this.settings = this.pending;
    this.pending = null;
    this.heard = next;
    this.player_fade = 0;
  }

  process(inputs, outputs) {
    const e = this.engine.exports;
    const input = inputs[0];
    const output = outputs[0];
    const frames = output[0].length;
    this.start_change();
    for (const player of this.players)
      for (let c = 0; c < this.input_channels; ++c) {
        const into = this.engine.floats(e.player_input(player, c), frames);
        if (input.length > c) into.set(input[c]);
        else if (input.length > 0) into.set(input[0]);
        else into.fill(0);
      }
    for (const player of this.players)
      if (e.player_process(player, frames) !== 0) throw new Error('the filter processed less than asked');

    // The two gains, frame by frame, the same for every channel.
    const fading = this.player_fade < 1;
    const mixing = !(this.wet && this.wet_gain >= 1);
    if (fading || mixing) {
      if (!this.player_fades || this.player_fades.length !== frames) {
        this.player_fades = new Float32Array(frames);
        this.wet_gains = new Float32Array(frames);
      }
      const target = this.wet ? 1 : 0;
      for (let f = 0; f < frames; ++f) {
        this.player_fade = Math.min(1, this.player_fade + this.fade_step);
        if (this.wet_gain < target) this.wet_gain = Math.min(target, this.wet_gain + this.fade_step);
        else if (this.wet_gain > target) this.wet_gain = Math.max(target, this.wet_gain - this.fade_step);
        this.player_fades[f] = fading ? this.player_fade : 1;
        this.wet_gains[f] = this.wet_gain;
      }
    }
    const heard = this.players[this.heard];
    const other = this.players[1 - this.heard];
    for (let c = 0; c < this.output_channels; ++c) {
      const out = output[c];
      const wet_now = this.engine.floats(e.player_output(heard, c), frames);
      if (!fading && !mixing) {
        out.set(wet_now);
        continue;
      }
      const wet_before = this.engine.floats(e.player_output(other, c), frames);
      const dry = input.length ? input[Math.min(c, input.length - 1)] : null;
      for (let f = 0; f < frames; ++f) {
        const fade = this.player_fades[f];
        const wet = fade >= 1 ? wet_now[f] : wet_before[f] + (wet_now[f] - wet_before[f]) * fade;
        const dry_value = dry ? dry[f] : 0;
        const gain = this.wet_gains[f];
        out[f] = gain >= 1 ? wet : dry_value + (wet - dry_value) * gain;
      }
    }
    // The player just faded out takes the settings heard, while silent.
    if (fading && this.player_fade >= 1) this.apply(other, this.settings);
    return true;
  }
}

registerProcessor('ombrel-reverb', ombrel_reverb_processor);
