// The built page's files and their sizes, as the server sends them (its own
// compression, of the types it compresses): a Markdown table on standard
// output.
//   node web/page_sizes.mjs [FOLDER]      # default build-wasm/page
import fs from 'node:fs';
import path from 'node:path';

import {encoded_forms} from './serve.mjs';

const folder = process.argv[2] || 'build-wasm/page';
const number = (n) => n.toLocaleString('en-US');
const rows = fs.readdirSync(folder).filter((name) => fs.statSync(path.join(folder, name)).isFile()).sort().map((name) => {
  const bytes = fs.readFileSync(path.join(folder, name));
  const encoded = encoded_forms(name, bytes);
  const sent = (coding) => (encoded[coding] || bytes).length;
  return {name, bytes: bytes.length, gzip: sent('gzip'), brotli: sent('br'), as_is: !encoded.gzip};
});
const total = rows.reduce((sum, r) => ({bytes: sum.bytes + r.bytes, gzip: sum.gzip + r.gzip, brotli: sum.brotli + r.brotli}), {bytes: 0, gzip: 0, brotli: 0});
console.log(`| file (${folder}) | bytes | sent with gzip | sent with brotli |`);
console.log('|---|---|---|---|');
for (const r of [...rows, {name: 'all', ...total}]) {
  const sent = (n) => `${number(n)}${r.as_is ? ' (as it is)' : ''}`;
  console.log(`| ${r.name === 'all' ? '**all**' : `\`${r.name}\``} | ${number(r.bytes)} | ${sent(r.gzip)} | ${sent(r.brotli)} |`);
}
