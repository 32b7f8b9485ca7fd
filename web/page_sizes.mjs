// The built page's files and their sizes, as the server sends them: a
// Markdown table on standard output.
//   node web/page_sizes.mjs [FOLDER]      # default build-wasm/page
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const folder = process.argv[2] || 'build-wasm/page';
const number = (n) => n.toLocaleString('en-US');
const rows = fs.readdirSync(folder).filter((name) => fs.statSync(path.join(folder, name)).isFile()).sort().map((name) => {
  const bytes = fs.readFileSync(path.join(folder, name));
  const brotli = zlib.brotliCompressSync(bytes, {params: {[zlib.constants.BROTLI_PARAM_QUALITY]: 11}}).length;
  return {name, bytes: bytes.length, gzip: zlib.gzipSync(bytes, {level: 9}).length, brotli};
});
const total = rows.reduce((sum, r) => ({bytes: sum.bytes + r.bytes, gzip: sum.gzip + r.gzip, brotli: sum.brotli + r.brotli}), {bytes: 0, gzip: 0, brotli: 0});
console.log(`| file (${folder}) | bytes | gzip -9 | brotli |`);
console.log('|---|---|---|---|');
for (const r of [...rows, {name: 'all', ...total}])
  console.log(`| ${r.name === 'all' ? '**all**' : `\`${r.name}\``} | ${number(r.bytes)} | ${number(r.gzip)} | ${number(r.brotli)} |`);
