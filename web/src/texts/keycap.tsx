// A text drawn as a key; the globe symbol reads "Fn".
export function keycapText(text: string): string {
  return /^🌐\uFE0F?( \/ Fn)?$/u.test(text) ? "Fn" : text;
}

export function Keycap({ text, class: extra }: { text: string; class?: string }) {
  return <kbd class={extra ? `keycap ${extra}` : "keycap"}>{keycapText(text)}</kbd>;
}
