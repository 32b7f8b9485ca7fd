// Loading the reverb engine and its audio worklet.
import {instantiate_engine} from './engine.js';
import {page} from './page_state.js';

const engine_file = 'ombrel-engine.wasm';

// The worklet and the engine's loader, fetched once and kept as blobs, so
// that playback starts without the network once the page has loaded.
async function worklet_in_memory() {
  const fetch_text = async (name) => {
    const response = await fetch(name);
    if (!response.ok) throw new Error(`${name}: ${response.status}`);
    return response.text();
  };
  const as_module = (text) => URL.createObjectURL(new Blob([text], {type: 'text/javascript'}));
  const loader_url = as_module(await fetch_text('engine.js'));
  const worklet = await fetch_text('reverb-worklet.js');
  const import_line = "from './engine.js'";
  if (!worklet.includes(import_line)) throw new Error('reverb-worklet.js does not import engine.js');
  return as_module(worklet.replace(import_line, `from '${loader_url}'`));
}

// The engine's bytes and instance, and the worklet, into the page's state.
export async function load_engine() {
  const response = await fetch(engine_file);
  if (!response.ok) throw new Error(`${engine_file}: ${response.status}`);
  page.engine_bytes = await response.arrayBuffer();
  page.engine = instantiate_engine(page.engine_bytes);
  page.worklet_url = await worklet_in_memory();
}
