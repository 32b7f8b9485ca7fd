// Playback: the sound looped through the reverb's audio worklet.
import {element, page, show_message} from './page_state.js';

export function output_channels() {
  return element('stereo').checked ? 2 : page.sound.channels.length;
}

function sound_buffer(context) {
  const {channels} = page.sound;
  const buffer = context.createBuffer(channels.length, channels[0].length, page.sound.rate_hz);
  channels.forEach((channel, c) => buffer.copyToChannel(channel, c));
  return buffer;
}

// The graph that plays and that renders offline alike: the sound through the
// reverb worklet.
async function reverb_graph(context, loop) {
  await context.audioWorklet.addModule(page.worklet_url);
  const input_channels = page.sound.channels.length;
  const node = new AudioWorkletNode(context, 'ombrel-reverb', {
    numberOfInputs: 1,
    numberOfOutputs: 1,
    outputChannelCount: [output_channels()],
    channelCount: input_channels,
    channelCountMode: 'explicit',
    channelInterpretation: 'discrete',
    processorOptions: {
      engine_bytes: page.engine_bytes,
      input_channels,
      stereo: element('stereo').checked,
      settings: page.settings.slice(),
    },
  });
  node.port.postMessage({type: 'wet', wet: page.wet});
  const source = new AudioBufferSourceNode(context, {buffer: sound_buffer(context), loop});
  source.connect(node).connect(context.destination);
  return {source, node};
}

export async function play() {
  if (!page.sound || page.playback) return;
  const button = element('play');
  button.disabled = true;
  try {
    if (!page.context || page.context.sampleRate !== page.sound.rate_hz) {
      if (page.context) page.context.close();
      page.context = new AudioContext({sampleRate: page.sound.rate_hz});
    }
    await page.context.resume();
    page.playback = await reverb_graph(page.context, true);
    page.playback.source.start();
    ++page.playbacks_started;
    button.textContent = 'Stop';
    button.setAttribute('aria-pressed', 'true');
  } catch (error) {
    show_message(`Playback failed: ${error.message}`);
    page.playback = null;
  } finally {
    button.disabled = false;
  }
}

export function stop() {
  if (!page.playback) return;
  const {source, node} = page.playback;
  source.stop();
  source.disconnect();
  node.disconnect();
  node.port.close();
  page.playback = null;
  const button = element('play');
  button.textContent = 'Play';
  button.setAttribute('aria-pressed', 'false');
}

export function toggle_play() {
  if (page.playback) stop();
  else play();
}

export function toggle_wet() {
  page.wet = !page.wet;
  const button = element('wet');
  button.setAttribute('aria-pressed', String(page.wet));
  button.textContent = page.wet ? 'Hearing: reverberated' : 'Hearing: dry';
  if (page.playback) page.playback.node.port.postMessage({type: 'wet', wet: page.wet});
}

// The same through the playback graph, in an OfflineAudioContext; each of
// `changes` ({time_s, settings}) is sent to the worklet as a control's move
// is while playing.
export async function render_through_worklet(changes = []) {
  const {rate_hz, channels} = page.sound;
  const context = new OfflineAudioContext(output_channels(), channels[0].length, rate_hz);
  const {source, node} = await reverb_graph(context, false);
  for (const change of changes)
    context.suspend(change.time_s).then(() => {
      node.port.postMessage({type: 'settings', settings: change.settings});
      context.resume();
    });
  source.start();
  const rendered = await context.startRendering();
  const outputs = [];
  for (let c = 0; c < rendered.numberOfChannels; ++c) outputs.push(rendered.getChannelData(c).slice());
  return outputs;
}

// A WAV file of 32-bit float samples (format 3, with the fact chunk that
