// The page's engine under node: nanoseconds per mono frame of noise at
// 48 kHz through one player, in the audio worklet's blocks (128 frames) and
// in the engine's largest (16,384), the median of five runs of 60 s each.
//   node bench/web_engine.mjs [build-wasm/page/ombrel-engine.wasm]
// Beside it, the native module: build/bin/ombrel_bench --benchmark_filter=Noise/mono
import fs from 'node:fs';

import {instantiate_engine} from '../web/engine.js';

const engine = instantiate_engine(fs.readFileSync(process.argv[2] || 'build-wasm/page/ombrel-engine.wasm'));
const e = engine.exports;
const rate_hz = 48000;
const frames = rate_hz * 60;
const noise = new Float32Array(frames);
let state = 1;
for (let i = 0; i < frames; ++i) {
  state = (state * 1103515245 + 12345) >>> 0;
  noise[i] = (state / 2 ** 32 - 0.5) * 0.5;
}
const player = e.player_open(rate_hz, 1, 0);
for (const block of [128, e.engine_block_frames()]) {
  const runs = [];
  for (let run = 0; run < 5; ++run) {
    const start = process.hrtime.bigint();
    for (let f = 0; f + block <= frames; f += block) {
      engine.floats(e.player_input(player, 0), block).set(noise.subarray(f, f + block));
      e.player_process(player, block);
    }
    runs.push(Number(process.hrtime.bigint() - start) / frames);
  }
  runs.sort((a, b) => a - b);
  console.log(`blocks of ${block} frames: ${runs[2].toFixed(1)} ns per mono frame`);
}
e.player_close(player);
