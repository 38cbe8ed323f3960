// Release notes as the update card shows them: bullets become "• ", and
// bold and italic markers are dropped; everything else, lines included, stays.

const BULLET = /^(\s*)[-*]\s+/;
const DOUBLE = /(\*\*|__)(.+?)\1/g;
// A single marker not next to another of its kind, closed within the line;
// underscores only at word edges, so snake_case names keep theirs.
const SINGLE_STAR = /(?<!\*)\*(?!\*)([^*\n]+?)(?<!\*)\*(?!\*)/g;
const SINGLE_UNDERSCORE = /(?<![_\p{L}\p{N}])_(?!_)([^_\n]+?)(?<!_)_(?![_\p{L}\p{N}])/gu;

export function formatLine(line: string): string {
  const bulleted = line.replace(BULLET, "$1• ");
  return bulleted.replace(DOUBLE, "$2").replace(SINGLE_STAR, "$1").replace(SINGLE_UNDERSCORE, "$1");
}

export function formatReleaseNotes(body: unknown): string {
  if (typeof body !== "string") return "";
  return body.trim().split("\n").map(formatLine).join("\n");
}
