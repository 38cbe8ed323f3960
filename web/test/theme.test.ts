import { afterEach, beforeAll, describe, expect, it } from "vitest";

import { readFileSync } from "node:fs";

import tokens from "./tokens.json";

const css = readFileSync(`${__dirname}/../src/theme/theme.css`, "utf8");

// The declarations of the first rule whose selector text is exactly `selector`.
function block(selector: string, text: string = css): Map<string, string> {
  const start = text.indexOf(`${selector} {`);
  if (start < 0) throw new Error(`no rule ${selector}`);
  const open = text.indexOf("{", start);
  const body = text.slice(open + 1, text.indexOf("}", open));
  const found = new Map<string, string>();
  for (const line of body.split(";")) {
    const colon = line.indexOf(":");
    if (colon > 0) found.set(line.slice(0, colon).trim(), line.slice(colon + 1).trim());
  }
  return found;
}

const DARK = "body:is(.window-updater, .window-manage, .window-settings, .window-setup, .window-crash)";
const FORCED_LIGHT = 'body:is(.window-manage, .window-settings, .window-setup, .window-crash)[data-appearance="light"]';
const SYSTEM_LIGHT = 'body:is(.window-manage, .window-settings, .window-setup, .window-crash):not([data-appearance="dark"])';

describe("the theme's colour tokens", () => {
  it("has all 81 tokens", () => {
    expect(tokens).toHaveLength(81);
  });

  it.each([
    ["dark", DARK, "dark"],
    ["forced light", FORCED_LIGHT, "light"],
    ["system light", SYSTEM_LIGHT, "light"],
  ] as const)("gives every token its %s value", (_name, selector, variant) => {
    const declared = block(selector);
    for (const token of tokens) expect([token.name, declared.get(token.name)]).toEqual([token.name, token[variant]]);
  });

  it("keeps the system-light variant inside the light media query and out of the updater", () => {
    const media = css.indexOf("@media (prefers-color-scheme: light)");
    expect(media).toBeGreaterThan(0);
    expect(css.indexOf(SYSTEM_LIGHT)).toBeGreaterThan(media);
    expect(SYSTEM_LIGHT).not.toContain("updater");
    expect(FORCED_LIGHT).not.toContain("updater");
  });
});

describe("the theme in the document", () => {
  beforeAll(() => {
    const style = document.createElement("style");
    style.textContent = css;
    document.head.appendChild(style);
  });
  afterEach(() => {
    document.body.className = "";
    document.body.removeAttribute("data-appearance");
  });

  // The test document's system appearance is light.
  it.each([
    ["window-settings", null, "#ffffff"],
    ["window-manage", "dark", "#1a1a1a"],
    ["window-updater", null, "#1a1a1a"],
    ["window-settings", "light", "#ffffff"],
    ["window-updater", "light", "#1a1a1a"],
  ])("a %s body with appearance %s has canvas %s", (cls, appearance, canvas) => {
    document.body.className = cls;
    if (appearance) document.body.setAttribute("data-appearance", appearance);
    expect(getComputedStyle(document.body).getPropertyValue("--canvas").trim()).toBe(canvas);
  });
});
