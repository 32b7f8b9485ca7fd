// The reverb's controls: a slider and a number field per parameter, and the
// presets, built from the engine's tables.
import {element, page, show_message} from './page_state.js';
import {as_float_text, range_text, round_for_display, value_text} from './number_text.js';
import {schedule_impulse} from './views.js';

const slider_steps = 1000;

// A parameter spanning decades (Reverb Time) moves logarithmically along its
// slider; the others linearly.
function is_logarithmic(parameter) {
  return parameter.lower > 0 && parameter.upper / parameter.lower >= 1000;
}

function slider_to_value(parameter, position) {
  const share = position / slider_steps;
  const value = is_logarithmic(parameter)
    ? parameter.lower * Math.pow(parameter.upper / parameter.lower, share)
    : parameter.lower + (parameter.upper - parameter.lower) * share;
  return round_for_display(Math.min(parameter.upper, Math.max(parameter.lower, value)));
}

function value_to_slider(parameter, value) {
  const share = is_logarithmic(parameter)
    ? Math.log(value / parameter.lower) / Math.log(parameter.upper / parameter.lower)
    : (value - parameter.lower) / (parameter.upper - parameter.lower);
  return Math.round(Math.min(1, Math.max(0, share)) * slider_steps);
}


export function build_controls() {
  const container = element('controls');
  for (const parameter of page.parameters) {
    const id = `parameter-${parameter.symbol}`;
    const row = document.createElement('div');
    row.className = 'control';
    const label = document.createElement('label');
    label.htmlFor = id;
    label.textContent = parameter.unit ? `${parameter.name} (${parameter.unit})` : parameter.name;
    const slider = document.createElement('input');
    slider.type = 'range';
    slider.id = id;
    slider.min = 0;
    slider.max = slider_steps;
    slider.step = 1;
    const number = document.createElement('input');
    number.type = 'number';
    number.id = `${id}-value`;
    number.min = parameter.lower;
    number.max = parameter.upper;
    number.step = 'any';
    number.setAttribute('aria-label', label.textContent);
    const range = document.createElement('span');
    range.className = 'range';
    range.id = `${id}-range`;
    range.textContent =
      `${range_text(parameter)}, ` +
      `default ${value_text(parameter, as_float_text(parameter.default_value))}`;
    slider.setAttribute('aria-describedby', range.id);
    number.setAttribute('aria-describedby', range.id);
    slider.addEventListener('input', () => {
      set_parameter(parameter.index, slider_to_value(parameter, Number(slider.value)), 'slider');
      element('preset').value = '';
    });
    number.addEventListener('change', () => {
      const value = Number(number.value);
      if (number.value === '' || !Number.isFinite(value) || value < parameter.lower || value > parameter.upper) {
        show_message(`${parameter.name} takes ${range_text(parameter)}.`);
        number.value = page.settings[parameter.index];
        return;
      }
      show_message('');
      set_parameter(parameter.index, value, 'number');
      element('preset').value = '';
    });
    row.append(label, slider, number, range);
    container.append(row);
    parameter.slider = slider;
    parameter.number = number;
  }
  const select = element('preset');
  for (const preset of page.presets) {
    const option = document.createElement('option');
    option.value = preset.key;
    option.textContent = preset.label;
    select.append(option);
  }
  select.addEventListener('change', () => {
    const preset = page.presets.find((p) => p.key === select.value);
    if (!preset) return;
    preset.values.forEach((value, index) => set_parameter(index, as_float_text(value), 'preset'));
  });
}

export function set_parameter(index, value, from) {
  const parameter = page.parameters[index];
  page.settings[index] = value;
  if (from !== 'slider') parameter.slider.value = value_to_slider(parameter, value);
  if (from !== 'number') parameter.number.value = value;
  parameter.slider.setAttribute('aria-valuetext', value_text(parameter, value));
  if (page.playback) page.playback.node.port.postMessage({type: 'settings', settings: page.settings.slice()});
  schedule_impulse();
}
