// The reverberated sound as a WAV file to download, rendered and written by
// the render worker, so that a long file does not hold up the page.
import {element, page} from './page_state.js';
import {reverberated_wav} from './render_client.js';

// The file's own name, every letter kept, with "-ombrel" and .wav: only the
// characters a file system refuses in a name become dashes.
export function download_name(name) {
  const base = name.replace(/\.[^.]*$/, '').replace(/[\u0000-\u001f\u007f/\\:*?"<>|]+/g, '-').trim();
  return `${base || 'sound'}-ombrel.wav`;
}

function show_status(text) {
  element('download-status').textContent = text;
}

export async function download() {
  if (!page.sound || page.downloading) return;
  page.downloading = true;
  const name = download_name(page.sound.name);
  element('download').setAttribute('aria-busy', 'true');
  show_status(`Rendering ${name}…`);
  try {
    const wav = await reverberated_wav();
    const link = document.createElement('a');
    link.href = URL.createObjectURL(wav);
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    // The link's blob is kept until the browser has taken the file.
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    show_status(`${name} is ready (${(wav.size / 1e6).toFixed(1)} MB).`);
  } catch (error) {
    show_status(`Rendering failed: ${error.message}`);
  } finally {
    page.downloading = false;
    element('download').removeAttribute('aria-busy');
  }
}
