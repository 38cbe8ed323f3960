// The third-party notices cut into sections at Markdown headings, long
// sections into pieces, with their https addresses found.
export const PIECE_LINES = 200;
export const LONG_SECTION_LINES = 400;

const HEADING = /^#{1,6} /;
const HTTPS = /https:\/\/[^\s)`>\]]+/g;

// A line inside a code fence is licence text, whatever it starts with.
export function noticeSections(text: string): string[][] {
  const sections: string[][] = [];
  let current: string[] = [];
  let fenced = false;
  for (const line of text.split("\n")) {
    if (/^```/.test(line)) fenced = !fenced;
    if (!fenced && HEADING.test(line) && current.length > 0) {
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

// One section as the list shows it: the heading's words and level (none
// before the first heading), and the text under it without the code fences
// that wrap a licence, blank lines at either end dropped.
export interface NoticeEntry {
  title: string | null;
  level: number;
  body: string[];
}

const FENCE = /^```/;

export function noticeEntry(section: readonly string[]): NoticeEntry {
  const heading = section.length > 0 ? /^(#{1,6}) (.*)$/.exec(section[0]) : null;
  const body = (heading ? section.slice(1) : [...section]).filter((line) => !FENCE.test(line));
  while (body.length > 0 && body[0].trim() === "") body.shift();
  while (body.length > 0 && body[body.length - 1].trim() === "") body.pop();
  return heading ? { title: heading[2].trim(), level: heading[1].length, body } : { title: null, level: 0, body };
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
