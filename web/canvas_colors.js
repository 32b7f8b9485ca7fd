// The canvases' colours: each at least 3:1 against the white they are drawn
// on, as lines and marks that carry meaning must be.
export const colors = {
  dry: '#1f5f8b',
  wet: '#b35c00',
  grid: '#dddddd',  // only a guide: the labels carry the values
  text: '#555555',
  fit_range: '#b35c00',
  arrival: '#555555',
};

// Gives the canvas as many pixels as it covers on the screen, so that lines
// and labels stay sharp at any width; the context draws in CSS pixels.
export function fitted_context(canvas) {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  canvas.width = Math.max(1, Math.round(width * ratio));
  canvas.height = Math.max(1, Math.round(height * ratio));
  const g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  return {g, width, height};
}
