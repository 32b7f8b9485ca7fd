// Sound files read in the page: a WAV as the program reads it, the rate
// another file's header states, for the browser to decode it at.
import {page} from './page_state.js';

export const fallback_rate_hz = 48000;  // for a file whose rate its header does not say

// The rate of an MP3's first frame, after an ID3v2 tag if there is one, or
// null when no frame header starts there.
function mp3_rate(view) {
  let offset = 0;
  if (view.byteLength >= 10 && view.getUint8(0) === 0x49 && view.getUint8(1) === 0x44 && view.getUint8(2) === 0x33) {
    // The tag's size: four bytes of seven bits each, then a footer if flagged.
    const size = [6, 7, 8, 9].reduce((sum, i) => (sum << 7) | (view.getUint8(i) & 0x7f), 0);
    offset = 10 + size + (view.getUint8(5) & 0x10 ? 10 : 0);
  }
  if (offset + 4 > view.byteLength) return null;
  const [sync, version_layer, rate_bits] = [view.getUint8(offset), view.getUint8(offset + 1), view.getUint8(offset + 2)];
  const version = (version_layer >> 3) & 3;  // 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1
  const layer = (version_layer >> 1) & 3;
  const rate_index = (rate_bits >> 2) & 3;
  if (sync !== 0xff || (version_layer & 0xe0) !== 0xe0 || version === 1 || layer === 0 || rate_index === 3 ||
      rate_bits >> 4 === 15)
    return null;
  return [44100, 48000, 32000][rate_index] / {0: 4, 2: 2, 3: 1}[version];
}

// The rate a file's header states (WAV, FLAC, Ogg Vorbis, Opus or MP3): decoding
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
  return mp3_rate(view);
}

// G.711's expansion of a companded byte to 16 bits, as libsndfile's tables
// hold it; the program reads the value as a share of 32768.
function mu_law_value(byte) {
  const u = ~byte & 0xff;
  const magnitude = ((((u & 0x0f) << 3) + 0x84) << ((u & 0x70) >> 4)) - 0x84;
  return u & 0x80 ? -magnitude : magnitude;
}

function a_law_value(byte) {
  const a = byte ^ 0x55;
  const segment = (a & 0x70) >> 4;
  let magnitude = (a & 0x0f) << 4;
  magnitude = segment === 0 ? magnitude + 8 : (magnitude + 0x108) << (segment - 1);
  return a & 0x80 ? magnitude : -magnitude;
}

const companded = {
  mu_law: Float32Array.from({length: 256}, (_, byte) => mu_law_value(byte) / 32768),
  a_law: Float32Array.from({length: 256}, (_, byte) => a_law_value(byte) / 32768),
};

// A WAV file of integer, float, A-law or μ-law samples, read as libsndfile
// reads it for the program (full scale 1.0 at the most negative integer), or
// null for any other file. Browsers scale integer samples their own way (Chromium divides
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
    '6:8': (o) => companded.a_law[view.getUint8(o)],
    '7:8': (o) => companded.mu_law[view.getUint8(o)],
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
