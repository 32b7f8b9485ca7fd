// The sound the page plays: the demo's or a file's. A WAV file the page reads
// itself, as the program reads it; other files (and WAV files of other
// codings) the browser decodes at the rate their header states, and the page
// says so beside the name.
import {schedule_impulse} from './decay_view.js';
import {page, element, show_message} from './page_state.js';
import {can_play_at, stop} from './player.js';
import {outline_bins, send_sound} from './render_client.js';
import {fallback_rate_hz, header_rate, read_wav} from './sound_files.js';
import {draw_waveform} from './waveform_view.js';

export function use_sound(sound) {
  stop();
  ++page.sounds_loaded;
  page.position_s = 0;
  page.wet_outline = null;
  page.dry_outline = page.sound_outline(sound.channels, outline_bins);
  sound.playable = can_play_at(sound.rate_hz);
  page.sound = sound;
  const channels = sound.channels.length;
  const seconds = sound.channels[0].length / sound.rate_hz;
  element('sound-name').textContent =
    `${sound.name}: ${channels === 1 ? 'mono' : 'stereo'}, ${sound.rate_hz} Hz, ${seconds.toFixed(2)} s`;
  element('sound-decoder').textContent =
    sound.decoded_by === 'browser'
      ? 'Decoded by this browser, not as the ombrel program decodes it: its samples, and so the download, ' +
        'may differ from the program’s in the last bits.'
      : '';
  const stereo = element('stereo');
  stereo.disabled = channels !== 1;
  if (channels !== 1) stereo.checked = false;
  const play = element('play');
  play.disabled = false;
  play.setAttribute('aria-disabled', String(!sound.playable));
  element('play-note').textContent = sound.playable
    ? ''
    : `This browser cannot play a sound at ${sound.rate_hz} Hz; the figures and the download are at that rate all the same.`;
  element('download').disabled = false;
  element('position').disabled = false;
  send_sound(sound);
  draw_waveform();
  schedule_impulse();
}

export function use_demo() {
  show_message('');
  const demo = page.engine.demo_signal();
  use_sound({name: 'Demo sound', decoded_by: 'page', ...demo});
}

function refuse(text) {
  show_message(text);
  ++page.files_refused;
}

export async function use_file(file) {
  if (!page.engine) {
    // Taken once the engine is ready, instead of the demo.
    page.pending_file = file;
    element('sound-name').textContent = `“${file.name}” loads once the reverb engine is ready…`;
    return;
  }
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
    else use_sound({name: file.name, decoded_by: 'page', ...wav});
    return;
  }
  let buffer;
  try {
    const stated = header_rate(bytes);
    const rate_hz = stated !== null && can_play_at(stated) ? stated : fallback_rate_hz;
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
  use_sound({name: file.name, rate_hz: buffer.sampleRate, channels, decoded_by: 'browser'});
}
