// Sound files read in the page: a WAV as the program reads it, the rate
// another file's header states.
import {page} from './page_state.js';

export const fallback_rate_hz = 48000;  // for a file whose rate its header does not say

// The rate a file's header states (WAV, FLAC, Ogg Vorbis or Opus): decoding
// at that rate keeps the samples as they are, where another would resample.
export function header_rate(bytes) {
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

// A WAV file of integer or float samples, read as libsndfile reads it for the
// program (full scale 1.0 at the most negative integer), or null for any
// other file. Browsers scale integer samples their own way (Chromium divides
// positive 16-bit values by 32767), which would change every sample.
export function read_wav(bytes) {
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
