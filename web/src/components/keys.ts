// The command key of the pages: Command where there is one, Control on a PC keyboard.
export function commandHeld(event: KeyboardEvent): boolean {
  return event.metaKey || event.ctrlKey;
}

// Command-F alone (no Option; Control stands for Command here).
export function isFindChord(event: KeyboardEvent): boolean {
  return commandHeld(event) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === "f";
}

// Keys typed while an input method composes belong to it.
export function composing(event: KeyboardEvent): boolean {
  return event.isComposing || event.keyCode === 229;
}

// Replaces {name} placeholders that are supplied; others stay as written.
export function fillText(template: string, values: Readonly<Record<string, string>>): string {
  return template.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? values[name] : whole));
}
