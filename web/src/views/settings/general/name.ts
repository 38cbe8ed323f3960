// The display name as the system stores it: words split on white space,
// control characters dropped, one space between words, at most 40 characters.
export const NAME_MAX_CHARS = 40;

export function normalizeDisplayName(text: string): string {
  const words = text
    .split(/[\s\u0085]+/u)
    .map((word) => word.replace(/\p{Cc}/gu, ""))
    .filter((word) => word.length > 0);
  const chars = Array.from(words.join(" "));
  return chars.slice(0, NAME_MAX_CHARS).join("").replace(/ +$/, "");
}
