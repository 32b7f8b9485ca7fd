// A sound's outline for drawing, so that a view draws from a few thousand
// values however long the sound is.

// Each channel's lowest and highest value in `bins` equal stretches.
export function outline(channel, bins) {
  const low = new Float32Array(bins);
  const high = new Float32Array(bins);
  const per_bin = channel.length / bins;
  for (let b = 0; b < bins; ++b) {
    let lowest = 0;
    let highest = 0;
    const end = Math.min(channel.length, Math.ceil((b + 1) * per_bin));
    for (let i = Math.floor(b * per_bin); i < end; ++i) {
      if (channel[i] < lowest) lowest = channel[i];
      if (channel[i] > highest) highest = channel[i];
    }
    low[b] = lowest;
    high[b] = highest;
  }
  return {low, high};
}

// Each channel's outline in `bins` stretches, or one a frame when shorter.
export function sound_outline(channels, bins) {
  return channels.map((channel) => outline(channel, Math.min(channel.length, bins)));
}
