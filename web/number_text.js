// Numbers as the page shows and takes them.

// Three significant digits, at most two decimals: values a user can type.
export function round_for_display(value) {
  if (value === 0) return 0;
  const digits = Math.max(0, Math.min(2, 2 - Math.floor(Math.log10(Math.abs(value)))));
  return Number(value.toFixed(digits));
}

export function value_text(parameter, value) {
  return parameter.unit ? `${value} ${parameter.unit}` : `${value}`;
}

export function range_text(parameter) {
  const bound = (value) => value_text(parameter, as_float_text(value));
  return `${bound(parameter.lower)} to ${bound(parameter.upper)}`;
}

// A single-precision table value as the shortest decimal that reads back as
// it (0.3f shows as 0.3, not 0.30000001192092896).
export function as_float_text(value) {
  for (let digits = 1; digits <= 9; ++digits) {
    const text = Number(value.toPrecision(digits));
    if (Math.fround(text) === value) return text;
  }
  return value;
}
