// Key names of the global input hook ("KeyA", "ArrowUp", "Kp1") as the pages show them.

// The first "Key", "Arrow" and "Num" go, then the first "Kp" reads "Num": "KeyA" is "A", "ArrowUp" is
// "Up", "Num1" is "1", "Kp1" is "Num1"; "ControlLeft" stays.
export function shortKeyName(name: string): string {
  return name.replace('Key', '').replace('Arrow', '').replace('Num', '').replace('Kp', 'Num');
}

// A combination as "ControlLeft+K"; anything but a list of names shows as the empty text.
export function keyCombinationText(keys: unknown): string {
  if (!Array.isArray(keys) || !keys.every((key) => typeof key === 'string')) return '';
  return keys.map(shortKeyName).join('+');
}
