// The reverberated sound as a WAV file to download.
import {element, page, show_message} from './page_state.js';

// The reverberated sound as `ombrel render --float --tail 0` writes it.
export function render_sound() {
  const {rate_hz, channels} = page.sound;
  return page.engine.render(rate_hz, channels, element('stereo').checked, page.settings);
}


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

export function download() {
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
