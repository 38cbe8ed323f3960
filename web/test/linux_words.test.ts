// Every sentence a user can read, in the pages and in the native catalogues,
// names this desktop's parts: no menu bar, no Mac, no application bundle, no
// script that ships nowhere, no Mac key names. The pages are read with the
// TypeScript parser (string literals, templates and JSX text), the native
// sources by their C++ string literals; log lines keep their own words.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const ROOT = join(__dirname, "..", "..");

// What only another system has, or what this build does not ship.
const FORBIDDEN: [string, RegExp][] = [
  ["menu bar", /menu[ -]?bar/i],
  ["Mac", /\bmac(os)?\b/i],
  ["application bundle", /(?<!brindor)\.app\b(?!\/)/i],
  ["build script", /build-and-install|\b[\w-]+\.sh\b/],
  ["worktree recogniser", /\.venv\b/],
  ["Finder", /\bFinder\b/],
  ["System Settings", /System (Settings|Preferences)/],
  ["Mac key name", /⌘|⌥|\bCmd\b|\b(Command|Option)(\+|-(?=[A-Z])|\s+key\b)/],
  ["Dock", /\bthe Dock\b/],
];

// The native files whose literals a user reads: the HUD's catalogue, the
// take's refusals, the recogniser's errors and status, the tray's rows.
const NATIVE_SOURCES = [
  "src/hud/catalogue.cpp",
  "src/dictation/take.cpp",
  "src/inference/inference_process.cpp",
  "src/inference/supervisor.cpp",
  "src/app/tray/tray_menu.cpp",
  "src/app/launchers.cpp",
];

// A log line: an area word (or a dotted or `::` target) and a colon, in lower case.
const LOG_LINE = /^[a-z][a-z0-9_.:-]*(\s[a-z0-9_]+)?:\s/;

function isSentence(text: string): boolean {
  const t = text.replace(/\s+/g, " ").trim();
  return /[A-Za-z]{2,}/.test(t) && t.includes(" ") && !LOG_LINE.test(t);
}

function files(dir: string, match: RegExp): string[] {
  const out: string[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...files(path, match));
    else if (match.test(entry.name)) out.push(path);
  }
  return out;
}

// The call a node sits in when that call only writes to the console or a log.
function inLogCall(node: ts.Node): boolean {
  for (let at: ts.Node | undefined = node.parent; at; at = at.parent) {
    if (ts.isCallExpression(at)) {
      const callee = at.expression.getText();
      if (/^console\.|(^|\.)(log|warn|debug|info|error|trace)$/.test(callee)) return true;
    }
    if (ts.isFunctionLike(at) || ts.isSourceFile(at)) return false;
  }
  return false;
}

function pageTexts(path: string): string[] {
  const source = ts.createSourceFile(path, readFileSync(path, "utf8"), ts.ScriptTarget.Latest, true, ts.ScriptKind.TSX);
  const out: string[] = [];
  const visit = (node: ts.Node) => {
    if (ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) return;
    let text: string | null = null;
    if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) text = node.text;
    else if (ts.isTemplateExpression(node)) text = [node.head.text, ...node.templateSpans.map((s) => s.literal.text)].join(" … ");
    else if (ts.isJsxText(node)) text = node.text;
    if (text !== null && isSentence(text) && !inLogCall(node)) out.push(text.replace(/\s+/g, " ").trim());
    ts.forEachChild(node, visit);
  };
  visit(source);
  return out;
}

// Adjacent literals join as the compiler joins them; comments are dropped.
function nativeTexts(path: string): string[] {
  const code = readFileSync(path, "utf8")
    .replace(/\/\*[\s\S]*?\*\//g, "")
    .replace(/^\s*#include.*$/gm, "")
    .replace(/(^|[^:"])\/\/.*$/gm, "$1");
  const out: string[] = [];
  const literal = /"((?:[^"\\\n]|\\.)*)"(?:\s*"((?:[^"\\\n]|\\.)*)")*/g;
  for (const match of code.matchAll(literal)) {
    const whole = match[0].replace(/"\s*"/g, "").slice(1, -1);
    const before = code.slice(Math.max(0, match.index! - 40), match.index);
    if (/log::\w+\([^()]*$|fatal\([^()]*$/.test(before)) continue;
    if (isSentence(whole)) out.push(whole);
  }
  return out;
}

function offences(where: string, texts: string[]): string[] {
  const out: string[] = [];
  for (const text of texts) {
    for (const [name, pattern] of FORBIDDEN) if (pattern.test(text)) out.push(`${where}: ${name}: ${text}`);
  }
  return out;
}

describe("every text a user reads", () => {
  const pages = files(join(ROOT, "web", "src"), /\.tsx?$/).filter((p) => !p.endsWith(".d.ts"));

  it("in the pages names nothing of another system", () => {
    const found = pages.flatMap((p) => offences(relative(ROOT, p), pageTexts(p)));
    expect(found).toEqual([]);
  });

  it("in the native catalogues names nothing of another system", () => {
    const found = NATIVE_SOURCES.flatMap((p) => offences(p, nativeTexts(join(ROOT, p))));
    expect(found).toEqual([]);
  });

  it("spells license one way, the US way", () => {
    const texts = [...pages.flatMap(pageTexts), ...NATIVE_SOURCES.flatMap((p) => nativeTexts(join(ROOT, p)))];
    expect(texts.filter((t) => /\blicences?\b/i.test(t))).toEqual([]);
    expect(texts.some((t) => t.includes("Their own licenses apply."))).toBe(true);
  });

  it("is read: the scan sees the texts it guards", () => {
    const all = pages.flatMap(pageTexts);
    expect(all).toContain("Brindor keeps running on this version. Try again from the Brindor icon in the panel's tray.");
    expect(all.some((t) => t.startsWith("Models did not load. Try again."))).toBe(true);
    const native = NATIVE_SOURCES.flatMap((p) => nativeTexts(join(ROOT, p)));
    expect(native).toContain("Choose Help, then Restart Dictation, from the Brindor icon in the panel's tray.");
    expect(native.some((t) => t.startsWith("no voice-server binary found."))).toBe(true);
    // The sample an earlier build shipped is caught.
    expect(offences("sample", ["Choose Help, then Restart Dictation, from the menu bar icon."])).toHaveLength(1);
    expect(offences("sample", ["install the .app from build-and-install.sh"])).toHaveLength(2);
    expect(offences("sample", ["Press Cmd+V to paste."])).toHaveLength(1);
  });
});
