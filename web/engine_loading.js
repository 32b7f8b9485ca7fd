// Loading the reverb engine, its audio worklet and its render worker. Each
// file is fetched once and kept as a blob, so that playback and downloads
// work without the network once the page has loaded; the modules' imports of
// each other are pointed at those blobs.
import {page} from './page_state.js';

const engine_file = 'ombrel-engine.wasm';

async function fetch_ok(name) {
  const response = await fetch(name);
  if (!response.ok) throw new Error(`${name}: ${response.status}`);
  return response;
}

const as_module = (text) => URL.createObjectURL(new Blob([text], {type: 'text/javascript'}));

// `text` with each `from './NAME'` of `imports` ({NAME: url}) pointed at its url.
function linked(name, text, imports) {
  for (const [imported, url] of Object.entries(imports)) {
    const line = `from './${imported}'`;
    if (!text.includes(line)) throw new Error(`${name} does not import ${imported}`);
    text = text.replace(line, `from '${url}'`);
  }
  return as_module(text);
}

// The engine's bytes and instance, the outline the worker also draws with,
// and the worklet's and the worker's modules, into the page's state.
export async function load_engine() {
  const [bytes, loader, writer, outliner, worklet, worker] = await Promise.all([
    fetch_ok(engine_file).then((r) => r.arrayBuffer()),
    ...['engine.js', 'wav_writer.js', 'outline.js', 'reverb-worklet.js', 'render-worker.js'].map((name) =>
      fetch_ok(name).then((r) => r.text())),
  ]);
  const loader_url = as_module(loader);
  const writer_url = as_module(writer);
  const outline_url = as_module(outliner);
  const [{instantiate_engine}, {sound_outline}] = await Promise.all([import(loader_url), import(outline_url)]);
  page.sound_outline = sound_outline;
  page.engine_bytes = bytes;
  page.engine = instantiate_engine(bytes);
  page.worklet_url = linked('reverb-worklet.js', worklet, {'engine.js': loader_url});
  page.worker_url = linked('render-worker.js', worker, {'engine.js': loader_url, 'wav_writer.js': writer_url,
    'outline.js': outline_url});
}
