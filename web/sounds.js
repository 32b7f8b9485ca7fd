// The sound the page plays: the demo's or a file's.
import {element, page, show_message} from './page_state.js';
import {stop} from './player.js';
import {fallback_rate_hz, header_rate, read_wav} from './sound_files.js';
import {draw_waveform, schedule_impulse} from './views.js';

export function use_sound(sound) {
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

export function use_demo() {
  show_message('');
  const demo = page.engine.demo_signal();
  use_sound({name: 'Demo sound', ...demo});
}

function refuse(text) {
  show_message(text);
  ++page.files_refused;
}

export async function use_file(file) {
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
