// The reverb's controls: a slider and a number field per parameter, and the
// presets, built from the engine's tables.
import {schedule_impulse} from './decay_view.js';
import {as_float_text, range_text, round_for_display, value_text} from './number_text.js';
import {element, page} from './page_state.js';
import {send_settings} from './player.js';
import {request_render} from './render_client.js';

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

// The number field's arrow keys: a hundredth of the range for a linear
// parameter (the browser's step), and for a logarithmic one a step in the
// second significant digit of the value, up or down (3000 to 3100, 1000 to
// 990), so that each press moves the value by about the same share.
function linear_step(parameter) {
  return Math.pow(10, Math.floor(Math.log10((parameter.upper - parameter.lower) / 100)));
}

function logarithmic_step(value, direction) {
  const below = direction < 0 ? value * (1 - 1e-9) : value;
  return Math.pow(10, Math.floor(Math.log10(below)) - 1);
}

function show_field_error(parameter, text) {
  const error = element(`parameter-${parameter.symbol}-error`);
  error.textContent = text;
  if (text) {
    parameter.number.setAttribute('aria-invalid', 'true');
    parameter.number.scrollIntoView({block: 'nearest'});
    error.scrollIntoView({block: 'nearest'});
  } else {
    parameter.number.removeAttribute('aria-invalid');
  }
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
    number.step = is_logarithmic(parameter) ? 'any' : linear_step(parameter);
    number.setAttribute('aria-label', label.textContent);
    const range = document.createElement('span');
    range.className = 'range';
    range.id = `${id}-range`;
    range.textContent =
      `${range_text(parameter)}, ` +
      `default ${value_text(parameter, as_float_text(parameter.default_value))}`;
    const error = document.createElement('span');
    error.className = 'field-error';
    error.id = `${id}-error`;
    slider.setAttribute('aria-describedby', range.id);
    number.setAttribute('aria-describedby', `${error.id} ${range.id}`);
    slider.addEventListener('input', () => {
      set_parameter(parameter.index, slider_to_value(parameter, Number(slider.value)), 'slider');
      element('preset').value = '';
    });
    // The value typed stays in the field, marked, until it is mended; the
    // reverb keeps the last value it took.
    number.addEventListener('change', () => {
      const value = Number(number.value);
      if (number.value === '' || !Number.isFinite(value) || value < parameter.lower || value > parameter.upper) {
        const kept = value_text(parameter, page.settings[parameter.index]);
        show_field_error(parameter, `${parameter.name} takes ${range_text(parameter)}: the reverb keeps ${kept}.`);
        return;
      }
      set_parameter(parameter.index, value, 'number');
      element('preset').value = '';
    });
    if (is_logarithmic(parameter))
      number.addEventListener('keydown', (event) => {
        if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return;
        event.preventDefault();
        const direction = event.key === 'ArrowUp' ? 1 : -1;
        const value = page.settings[parameter.index];
        const next = round_for_display(value + direction * logarithmic_step(value, direction));
        set_parameter(parameter.index, Math.min(parameter.upper, Math.max(parameter.lower, next)), 'arrow');
        element('preset').value = '';
      });
    row.append(label, slider, number, error, range);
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
  show_field_error(parameter, '');
  parameter.slider.setAttribute('aria-valuetext', value_text(parameter, value));
  send_settings();
  schedule_impulse();
  request_render();
}
