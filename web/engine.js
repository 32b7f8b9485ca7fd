// The engine (ombrel-engine.wasm) instantiated without emscripten's glue, for
// the page and for its audio worklet alike: the module imports three
// functions, given here, and exports plain C functions over numbers and
// addresses.

const linked_module_name = 'ombrel.so';
const no_such_file = -44;  // -ENOENT as the engine's libc numbers it

// Instantiates the engine from its bytes, synchronously: the audio worklet
// has neither fetch nor a promise it may wait on while constructing.
export function instantiate_engine(bytes) {
  let memory = null;
  const imports = {
    env: {
      emscripten_notify_memory_growth() {},
      // The one file the engine looks for is the filter linked into it.
      __syscall_stat64(path_address) {
        const path = read_text(memory, path_address);
        return path.split('/').pop() === linked_module_name ? 0 : no_such_file;
      },
    },
    wasi_snapshot_preview1: {
      proc_exit(code) {
        throw new Error(`the reverb engine stopped (${code})`);
      },
    },
  };
  const instance = new WebAssembly.Instance(new WebAssembly.Module(bytes), imports);
  const exports = instance.exports;
  memory = exports.memory;
  exports._initialize();
  return new reverb_engine(exports);
}

function read_text(memory, address) {
  const bytes = new Uint8Array(memory.buffer);
  let end = address;
  while (bytes[end] !== 0) ++end;
  let text = '';
  for (let i = address; i < end; ++i) text += String.fromCharCode(bytes[i]);
  return text;
}

// The engine's functions with JavaScript values in and out. Views on its
// memory are made afresh on every call, since memory growth replaces them.
export class reverb_engine {
  constructor(exports) {
    this.exports = exports;
  }

  floats(address, count) {
    if (!address) throw new Error('the reverb engine has no such buffer');
    return new Float32Array(this.exports.memory.buffer, address, count);
  }

  doubles(address, count) {
    return new Float64Array(this.exports.memory.buffer, address, count);
  }

  text(address) {
    return read_text(this.exports.memory, address);
  }

  // The parameter table: name, unit, bounds and default, in token order.
  parameters() {
    const e = this.exports;
    const list = [];
    for (let i = 0; i < e.engine_parameter_count(); ++i)
      list.push({
        index: i,
        token: e.engine_parameter_token(i),
        name: this.text(e.engine_parameter_name(i)),
        symbol: this.text(e.engine_parameter_symbol(i)),
        unit: this.text(e.engine_parameter_unit(i)),
        lower: e.engine_parameter_lower(i),
        upper: e.engine_parameter_upper(i),
        default_value: e.engine_parameter_default(i),
      });
    return list;
  }

  presets() {
    const e = this.exports;
    const list = [];
    for (let i = 0; i < e.engine_preset_count(); ++i) {
      const values = [];
      for (let p = 0; p < e.engine_parameter_count(); ++p) values.push(e.engine_preset_value(i, p));
      list.push({key: this.text(e.engine_preset_key(i)), label: this.text(e.engine_preset_label(i)), values});
    }
    return list;
  }

  // Double samples (a Float64Array) as the program's reader passes a double
  // file's samples on: a Float32Array.
  float_samples(doubles) {
    if (doubles.length === 0) return new Float32Array(0);
    const e = this.exports;
    new Float64Array(e.memory.buffer, e.engine_double_samples(doubles.length), doubles.length).set(doubles);
    return this.floats(e.engine_float_samples(), doubles.length).slice();
  }

  highest_rate_hz() {
    return this.exports.engine_highest_rate_hz();
  }

  // `ombrel demo`'s dry signal: {rate_hz, channels}.
  demo_signal() {
    const address = this.exports.engine_demo_signal();
    const frames = this.floats(address, this.exports.engine_demo_frames()).slice();
    return {rate_hz: this.exports.engine_demo_rate_hz(), channels: [frames]};
  }

  // The impulse response's decay at these settings ([time, predelay, mix]),
  // as `ombrel impulse` measures it.
  impulse(rate_hz, settings) {
    const e = this.exports;
    const frames = e.engine_impulse(rate_hz, ...settings);
    if (frames < 0) throw new Error(`the filter does not run at ${rate_hz} Hz`);
    const curve_length = e.engine_impulse_curve_length();
    return {
      rate_hz,
      frames,
      settings: settings.map((_, i) => e.engine_impulse_setting(i)),
      edt_ms: e.engine_impulse_figure(0),
      t20_ms: e.engine_impulse_figure(1),
      t30_ms: e.engine_impulse_figure(2),
      first_arrival_ms: e.engine_impulse_first_arrival_ms(),
      // Each figure's fit range, [upper, lower] in dB; null without a reverberated part.
      fit_ranges_db: curve_length ? Object.fromEntries(['edt', 't20', 't30'].map((name, which) =>
        [name, [e.engine_impulse_fit_range_db(which, 0), e.engine_impulse_fit_range_db(which, 1)]])) : null,
      note: this.text(e.engine_impulse_note()),
      curve_db: curve_length ? this.doubles(e.engine_impulse_curve(), curve_length).slice() : new Float64Array(0),
    };
  }

  // The sound (an array of channels) rendered as `ombrel render --float
  // --tail 0` renders it: an array of output channels.
  render(rate_hz, channels, stereo, settings) {
    const e = this.exports;
    const frames = channels[0].length;
    const input = this.floats(e.engine_render_input(frames * channels.length), frames * channels.length);
    channels.forEach((channel, c) => input.set(channel, c * frames));
    const out_channels = e.engine_render(rate_hz, channels.length, stereo ? 1 : 0, ...settings, frames);
    if (out_channels < 0) throw new Error(`the filter cannot render this sound at ${rate_hz} Hz`);
    const interleaved = this.floats(e.engine_render_output(), frames * out_channels);
    const outputs = [];
    for (let c = 0; c < out_channels; ++c) {
      const output = new Float32Array(frames);
      for (let f = 0; f < frames; ++f) output[f] = interleaved[f * out_channels + c];
      outputs.push(output);
    }
    return outputs;
  }
}
