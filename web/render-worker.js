// The reverberated sound rendered off the page's thread, as `ombrel render
// --float --tail 0` renders it: a long file neither freezes the page while it
// renders nor while its WAV is written. The worker keeps the sound and its
// last render; the page gets the render's outline to draw, and the WAV on
// asking.
import {instantiate_engine} from './engine.js';
import {sound_outline} from './outline.js';
import {float_wav} from './wav_writer.js';

let engine = null;
let sound = null;     // {rate_hz, channels}
let rendered = null;  // {key, outputs}

function receive(message) {
  switch (message.type) {
    case 'engine':
      engine = instantiate_engine(message.bytes);
      return null;
    case 'sound':
      sound = {rate_hz: message.rate_hz, channels: message.channels};
      rendered = null;
      return null;
    case 'render': {
      const outputs = engine.render(sound.rate_hz, sound.channels, message.stereo, message.settings);
      rendered = {key: message.key, outputs};
      return {type: 'rendered', key: message.key, outline: sound_outline(outputs, message.bins)};
    }
    case 'wav':
      if (!rendered || rendered.key !== message.key) throw new Error('the sound has changed since');
      return {type: 'wav', key: message.key, wav: float_wav(rendered.outputs, sound.rate_hz)};
    default:
      throw new Error(`no such request: ${message.type}`);
  }
}

self.onmessage = (event) => {
  try {
    const answer = receive(event.data);
    if (answer) self.postMessage(answer);
  } catch (error) {
    self.postMessage({type: 'failed', key: event.data.key, request: event.data.type, message: error.message});
  }
};
