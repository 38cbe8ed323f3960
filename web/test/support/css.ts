// A small reader of the pages' stylesheets: rules with their selector lists
// and declarations, the media query they sit in, and the @keyframes blocks.
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";

export interface Rule {
  file: string;
  media: string | null;
  selectors: string[];
  decls: Map<string, string>;
}

export interface Keyframes {
  file: string;
  name: string;
  body: string;
}

export interface Sheet {
  rules: Rule[];
  keyframes: Keyframes[];
}

// Splits `text` at `separator` where it is outside quotes, parentheses and brackets.
export function splitTop(text: string, separator: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let quote: string | null = null;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === "\\") i++;
      else if (c === quote) quote = null;
    } else if (c === '"' || c === "'") quote = c;
    else if (c === "(" || c === "[") depth++;
    else if (c === ")" || c === "]") depth--;
    else if (c === separator && depth === 0) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts.map((p) => p.trim()).filter((p) => p !== "");
}

// The index of the brace that closes the one opened at `open`.
function closing(text: string, open: number): number {
  let depth = 0;
  let quote: string | null = null;
  for (let i = open; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === "\\") i++;
      else if (c === quote) quote = null;
    } else if (c === '"' || c === "'") quote = c;
    else if (c === "{") depth++;
    else if (c === "}" && --depth === 0) return i;
  }
  throw new Error("unbalanced braces");
}

function declarations(body: string): Map<string, string> {
  const found = new Map<string, string>();
  for (const part of splitTop(body, ";")) {
    const colon = part.indexOf(":");
    if (colon > 0) found.set(part.slice(0, colon).trim(), part.slice(colon + 1).trim());
  }
  return found;
}

// The blocks of a @keyframes body: each step's selectors ("from", "60%") and declarations.
export function keyframeSteps(body: string): Rule[] {
  const sheet: Sheet = { rules: [], keyframes: [] };
  read(body, "", null, sheet);
  return sheet.rules;
}

function read(text: string, file: string, media: string | null, sheet: Sheet): void {
  let at = 0;
  while (at < text.length) {
    const open = text.indexOf("{", at);
    if (open < 0) return;
    const prelude = text.slice(at, open).trim();
    const end = closing(text, open);
    const body = text.slice(open + 1, end);
    if (prelude.startsWith("@keyframes")) {
      sheet.keyframes.push({ file, name: prelude.slice("@keyframes".length).trim(), body });
    } else if (prelude.startsWith("@media")) {
      read(body, file, prelude.slice("@media".length).trim(), sheet);
    } else {
      sheet.rules.push({ file, media, selectors: splitTop(prelude.replace(/\s+/g, " "), ","), decls: declarations(body) });
    }
    at = end + 1;
  }
}

function cssFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return cssFiles(path);
    return entry.name.endsWith(".css") ? [path] : [];
  });
}

// Every stylesheet under `root`, as the bundle joins them into one.
export function readSheets(root: string): Sheet {
  const sheet: Sheet = { rules: [], keyframes: [] };
  for (const file of cssFiles(root).sort()) {
    const text = readFileSync(file, "utf8").replace(/\/\*[\s\S]*?\*\//g, "");
    read(text, file.slice(root.length + 1), null, sheet);
  }
  return sheet;
}

// The value the last rule naming `selector` (outside any media query unless
// `media` is given) gives `property`, as the cascade would for equal selectors.
export function valueOf(sheet: Sheet, selector: string, property: string, media: string | null = null): string | undefined {
  let value: string | undefined;
  for (const rule of sheet.rules) {
    if (rule.media !== media || !rule.selectors.includes(selector)) continue;
    const found = rule.decls.get(property);
    if (found !== undefined) value = found;
  }
  return value;
}

// The animation names a declaration value starts (the first word of each
// comma-separated animation that names a @keyframes block).
export function animationNames(value: string, known: ReadonlySet<string>): string[] {
  return splitTop(value, ",").flatMap((one) => one.split(/\s+/).filter((word) => known.has(word)));
}

// A selector's specificity as [ids, classes, types]; :not() and :is() count
// their most specific argument, :where() nothing.
export function specificity(selector: string): [number, number, number] {
  const total: [number, number, number] = [0, 0, 0];
  let rest = selector;
  for (;;) {
    const at = rest.search(/:(not|is|where)\(/);
    if (at < 0) break;
    const open = rest.indexOf("(", at);
    let depth = 0;
    let end = open;
    for (; end < rest.length; end++) {
      if (rest[end] === "(") depth++;
      else if (rest[end] === ")" && --depth === 0) break;
    }
    if (!rest.startsWith(":where", at)) {
      const best = splitTop(rest.slice(open + 1, end), ",")
        .map(specificity)
        .reduce((a, b) => (compare(a, b) >= 0 ? a : b), [0, 0, 0] as [number, number, number]);
      for (let i = 0; i < 3; i++) total[i] += best[i];
    }
    rest = `${rest.slice(0, at)} ${rest.slice(end + 1)}`;
  }
  rest = rest.replace(/\[[^\]]*\]/g, () => {
    total[1]++;
    return " ";
  });
  total[0] += (rest.match(/#[\w-]+/g) ?? []).length;
  total[1] += (rest.match(/\.[\w-]+/g) ?? []).length + (rest.match(/(^|[^:]):(?!:)[\w-]+/g) ?? []).length;
  total[2] += (rest.match(/::[\w-]+/g) ?? []).length + (rest.match(/(^|[\s>+~])[a-zA-Z][\w-]*/g) ?? []).length;
  return total;
}

function compare(a: readonly number[], b: readonly number[]): number {
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] - b[i];
  return 0;
}

// The value the cascade gives `element` for the first of `properties` a rule
// declares, between the rules outside media queries and those in `media`
// (the system asking for them): the most specific matching declaration, the
// later one of equal weight (files in their joined order).
export function cascaded(sheet: Sheet, element: Element, properties: readonly string[], media: string | null = null): string | undefined {
  let best: { weight: [number, number, number]; value: string } | null = null;
  for (const rule of sheet.rules) {
    if (rule.media !== null && rule.media !== media) continue;
    const value = properties.map((p) => rule.decls.get(p)).find((v) => v !== undefined);
    if (value === undefined) continue;
    for (const selector of rule.selectors) {
      let matches = false;
      try {
        matches = element.matches(selector);
      } catch {
        continue;
      }
      if (!matches) continue;
      const weight = specificity(selector);
      if (best === null || compare(weight, best.weight) >= 0) best = { weight, value };
    }
  }
  return best?.value;
}

// The animation names `element` runs as the cascade decides; [] for none.
export function animationOf(sheet: Sheet, element: Element, media: string | null = null): string[] {
  const known = new Set(sheet.keyframes.map((k) => k.name));
  const value = cascaded(sheet, element, ["animation-name", "animation"], media);
  return value === undefined ? [] : animationNames(value, known);
}
