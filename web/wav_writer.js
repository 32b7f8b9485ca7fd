// The reverberated sound as a WAV file: what the page offers for download.

// A WAV file of 32-bit float samples (format 3, with the fact chunk that
// non-PCM formats carry).
export function float_wav(channels, rate_hz) {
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
