// The third-party notices cut into sections at Markdown headings, long
// sections into pieces, with their https addresses found.
export const PIECE_LINES = 200;
export const LONG_SECTION_LINES = 400;

const HEADING = /^#{1,6} /;
const HTTPS = /https:\/\/[^\s)`>\]]+/g;

export function noticeSections(text: string): string[][] {
  const sections: string[][] = [];
  let current: string[] = [];
  for (const line of text.split("\n")) {
    if (HEADING.test(line) && current.length > 0) {
      sections.push(current);
      current = [];
    }
    current.push(line);
  }
  if (current.length > 0) sections.push(current);
  return sections;
}

export function sectionPieces(lines: readonly string[]): string[] {
  if (lines.length <= LONG_SECTION_LINES) return [lines.join("\n")];
  const pieces: string[] = [];
  for (let i = 0; i < lines.length; i += PIECE_LINES) pieces.push(lines.slice(i, i + PIECE_LINES).join("\n"));
  return pieces;
}

export type NoticePart = { text: string } | { url: string };

export function linkParts(text: string): NoticePart[] {
  const parts: NoticePart[] = [];
  let from = 0;
  for (const match of text.matchAll(HTTPS)) {
    const url = match[0].replace(/[.,;:]+$/, "");
    const at = match.index ?? 0;
    if (at > from) parts.push({ text: text.slice(from, at) });
    parts.push({ url });
    from = at + url.length;
  }
  if (from < text.length) parts.push({ text: text.slice(from) });
  return parts;
}
