// The pages' joined stylesheet, read as rules: the HUD's sizes and colours,
// the named animations and what reduced motion leaves of them, the status
// bar's tokens and the windows' layout figures.
import { describe, expect, it } from "vitest";

import { animationNames, animationOf, cascaded, keyframeSteps, readSheets, specificity, valueOf, type Rule } from "./support/css";

const sheet = readSheets(`${__dirname}/../src`);
const REDUCED = "(prefers-reduced-motion: reduce)";
const known = new Set(sheet.keyframes.map((k) => k.name));

const MINI = ".hud-pill:not(.hud-pill--active)";

describe("the HUD's fixed look", () => {
  it.each([
    // The fixed surfaces are exactly their windows' sizes.
    [MINI, "width", "42px"],
    [MINI, "height", "8px"],
    [MINI, "border-radius", "4px"],
    [`.window-hud ${MINI}`, "background", "#222222d9"],
    [`.window-hud ${MINI}`, "box-shadow", "inset 0 0 0 1px #ffffff61"],
    [".hud-pill--active", "width", "52px"],
    [".hud-pill--active", "height", "28px"],
    [".hud-pill--active", "border-radius", "14px"],
    [".hud-pill", "transition", "background-color 0.12s"],
    [".hud-recbar", "width", "130px"],
    [".hud-recbar", "height", "30px"],
    [".hud-recbar", "border-radius", "15px"],
    [".hud-recbar", "transition", "none"],
    [".hud-workbar", "width", "130px"],
    [".hud-workbar", "height", "30px"],
    [".hud-prompt", "width", "320px"],
    [".hud-prompt", "height", "88px"],
    [".hud-toast", "width", "320px"],
    [".hud-toast", "height", "64px"],
    [".hud-surface", "box-sizing", "border-box"],
    [".window-hud .hud-surface", "background", "#222"],
    [".window-hud .hud-surface", "box-shadow", "inset 0 0 0 1px #ffffff3d"],
    // Controls.
    [".hud .hud-mic-btn", "width", "48px"],
    [".hud .hud-mic-btn", "height", "24px"],
    [".hud .hud-mic-btn", "border-radius", "12px"],
    [".hud .hud-mic-btn", "background", "#303030"],
    [".hud .hud-mic-btn", "box-shadow", "inset 0 0 0 1px #ffffff42"],
    [".hud .hud-rec-cancel", "width", "24px"],
    [".hud .hud-rec-cancel", "height", "24px"],
    [".hud .hud-rec-finish", "width", "24px"],
    [".hud .hud-rec-finish", "height", "24px"],
    [".hud .hud-prompt-buttons button", "height", "24px"],
    [".hud .hud-prompt-buttons button", "border-radius", "999px"],
    [".hud .hud-prompt-buttons button", "font-size", "11.5px"],
    [".hud .hud-prompt-buttons button", "font-weight", "600"],
    [".hud .hud-cue-action", "height", "26px"],
    [".hud .hud-cue-action", "border-radius", "13px"],
    [".hud .hud-cue-action", "font-size", "12px"],
    [".hud .hud-cue-action--recommended", "background", "#006be9"],
    [".hud .hud-prompt-buttons .hud-prompt-continue", "background", "#006be9"],
    [".hud .hud-prompt-buttons .hud-prompt-continue:hover", "background", "#217eec"],
    // Cards.
    [".hud-cue-banner", "border-radius", "14px"],
    [".hud-prompt", "border-radius", "14px"],
    [".hud-toast", "border-radius", "14px"],
    [".hud-banner", "border-radius", "16px"],
    [".hud-banner", "padding", "12px 14px"],
    [".hud-cue-banner", "padding", "12px 14px"],
    [".hud-prompt", "padding", "12px 14px"],
    [".hud-toast", "padding", "12px 14px"],
    [".hud-banner", "min-width", "280px"],
    [".hud-banner", "max-width", "400px"],
    [".hud-banner", "min-height", "88px"],
    [".hud-banner", "max-height", "140px"],
    [".hud-banner--plain", "max-width", "440px"],
    [".hud-banner--plain", "flex-direction", "row"],
    [".hud-cue-banner", "max-width", "440px"],
    [".hud-cue-banner--note", "width", "400px"],
    [".hud-banner-title", "font-size", "13.5px"],
    [".hud-banner-title", "font-weight", "650"],
    [".hud-toast-title", "font-weight", "650"],
    [".hud-banner-detail", "font-size", "11.5px"],
    [".hud-banner-detail", "color", "#a6a6a6"],
    [".hud-toast-note", "color", "#a6a6a6"],
    // Working dots and bars.
    [".hud-dots span", "width", "6px"],
    [".hud-dots span", "height", "6px"],
    [".hud-dots span", "background", "#6aa9ff"],
    [".hud-dots span", "animation", "hud-bounce 1s ease-in-out infinite"],
    [".hud-dots span:nth-child(2)", "animation-delay", "0.15s"],
    [".hud-dots span:nth-child(3)", "animation-delay", "0.3s"],
    [".hud-countdown", "height", "2px"],
    [".hud-countdown", "bottom", "4px"],
    [".hud-countdown", "left", "14px"],
    [".hud-countdown", "right", "14px"],
    [".hud-countdown", "background", "#ffffff1f"],
    [".hud-undo-bar", "height", "2px"],
    [".hud-undo-bar", "bottom", "4px"],
    [".hud-countdown-fill", "background", "#6aa9ff"],
    [".hud-undo-bar::after", "background", "#6aa9ff"],
    [".hud-undo-bar::after", "transform-origin", "left"],
    [".hud-undo-bar::after", "animation", "hud-undo-drain 5s linear forwards"],
    [".hud-undo-bar::after", "animation-duration", "var(--hud-toast-left-ms, 5s)"],
    [".hud-toast--plain", "animation", "hud-toast-fade 5s linear forwards"],
    [".hud-toast--plain", "animation-duration", "var(--hud-toast-left-ms, 5s)"],
    [".hud .paused", "animation-play-state", "paused"],
    [".hud .paused.hud-undo-bar::after", "animation-play-state", "paused"],
    [".hud-pulse", "animation", "hud-headset-pulse 1.4s ease-in-out infinite"],
    [".hud .hud-mic-btn", "animation", "hud-appear 0.12s ease-out"],
  ])("%s has %s: %s", (selector, property, value) => {
    expect(valueOf(sheet, selector, property)).toBe(value);
  });

  it("keeps the plain toast fully visible for 60% of its window, then fades it out", () => {
    const fade = sheet.keyframes.find((k) => k.name === "hud-toast-fade");
    expect(fade).toBeDefined();
    const steps = keyframeSteps(fade!.body);
    const at = (step: string) => steps.find((s) => s.selectors.includes(step))?.decls.get("opacity");
    expect([at("0%"), at("60%"), at("to")]).toEqual(["1", "1", "0"]);
  });

  it("enters the microphone button from 96% scale", () => {
    const appear = sheet.keyframes.find((k) => k.name === "hud-appear");
    const from = keyframeSteps(appear!.body).find((s) => s.selectors.includes("from"));
    expect(from?.decls.get("transform")).toBe("scale(0.96)");
    expect(from?.decls.get("opacity")).toBe("0");
  });

  it("scopes the HUD's key caption to the HUD, leaving the theme's to the other windows", () => {
    const unscoped = sheet.rules.filter((r) => r.file.startsWith("hud/") && r.selectors.some((s) => s.startsWith(".keycap") || s === ".paused"));
    expect(unscoped.map((r) => r.selectors)).toEqual([]);
  });
});

const NAMED = [
  "hud-appear",
  "hud-headset-pulse",
  "hud-bounce",
  "hud-undo-drain",
  "hud-toast-fade",
  "dict-toast-fade",
  "wlReveal",
  "hist-flash-in",
  "hist-rt-bounce",
  "lr-fresh",
  "lr-toast-in",
  "search-unfold",
  "search-fold",
  "search-text-in",
  "search-text-out",
  "models-spin",
  "update-pulse",
];

function startedBy(rule: Rule): string[] {
  return [...rule.decls].flatMap(([property, value]) =>
    property === "animation" || property === "animation-name" ? animationNames(value, known) : [],
  );
}

const animated = sheet.rules.filter((r) => r.media === null && startedBy(r).length > 0);

describe("the named animations", () => {
  it.each(NAMED)("%s is a @keyframes block that a rule starts", (name) => {
    expect(known.has(name)).toBe(true);
    expect(animated.filter((r) => startedBy(r).includes(name)).map((r) => r.selectors)).not.toEqual([]);
  });

  it("has no @keyframes block beyond the named ones", () => {
    expect([...known].filter((name) => !NAMED.includes(name))).toEqual([]);
  });

  it("pulses a download of unknown length over 1.6 s, as a full faint bar", () => {
    expect(valueOf(sheet, ".update-fill--unknown", "animation")).toMatch(/^update-pulse 1\.6s /);
    expect(valueOf(sheet, ".update-fill--unknown", "width")).toBe("100%");
  });

  // Reduced motion leaves the history flash, the toast entrance and the
  // closing of a search field; the undo bar steps instead of draining.
  const KEEP = new Set(["hist-flash-in", "lr-toast-in", "search-fold", "search-text-out"]);
  it("switches off every other animation when reduced motion is asked for, and steps the undo bar in five", () => {
    const left: string[] = [];
    for (const rule of animated) {
      for (const name of startedBy(rule)) {
        if (KEEP.has(name)) continue;
        for (const selector of rule.selectors) {
          if (name === "hud-undo-drain") {
            if (!/^steps\(5\b/.test(valueOf(sheet, selector, "animation-timing-function", REDUCED) ?? "")) left.push(`${selector}: ${name}`);
          } else if ((valueOf(sheet, selector, "animation", REDUCED) ?? valueOf(sheet, selector, "animation-name", REDUCED)) !== "none") {
            left.push(`${selector}: ${name}`);
          }
        }
      }
    }
    expect(left).toEqual([]);
    expect(animated.some((r) => startedBy(r).includes("hud-undo-drain"))).toBe(true);
  });

  it.each([".hud-pill", ".window-hud .hud-surface", ".hist-row"])("%s changes without transition under reduced motion", (selector) => {
    expect(valueOf(sheet, selector, "transition")).not.toBe("none");
    expect(valueOf(sheet, selector, "transition", REDUCED)).toBe("none");
  });
});

describe("the search fields' folding", () => {
  // The fields as the pages draw them, open and folding.
  function drawn(html: string, selector: string): Element {
    document.body.innerHTML = html;
    return document.querySelector(selector)!;
  }
  const FIELDS = [
    ["the History list's field", '<input class="hist-search-field">', '<input class="hist-search-field hist-search-folding">', "input", [], []],
    [
      "the shared search box",
      '<label class="search-box"><input></label>',
      '<label class="search-box search-box-folding"><input></label>',
      "label",
      ["search-text-in"],
      ["search-text-out"],
    ],
  ] as const;

  it.each(FIELDS)("%s unfolds when it opens and folds when it closes", (_name, open, folding, selector, textIn, textOut) => {
    expect(animationOf(sheet, drawn(open, selector))).toEqual(["search-unfold"]);
    expect(animationOf(sheet, drawn(folding, selector))).toEqual(["search-fold"]);
    if (selector === "label") {
      expect(animationOf(sheet, drawn(open, "input"))).toEqual(textIn);
      expect(animationOf(sheet, drawn(folding, "input"))).toEqual(textOut);
    }
  });

  it.each(FIELDS)("under reduced motion %s opens still but still folds", (_name, open, folding, selector, _in, textOut) => {
    expect(animationOf(sheet, drawn(open, selector), REDUCED)).toEqual([]);
    expect(animationOf(sheet, drawn(folding, selector), REDUCED)).toEqual(["search-fold"]);
    if (selector === "label") {
      expect(animationOf(sheet, drawn(open, "input"), REDUCED)).toEqual([]);
      expect(animationOf(sheet, drawn(folding, "input"), REDUCED)).toEqual(textOut);
    }
  });

  it.each([
    [".a", [0, 1, 0]],
    [".a input", [0, 1, 1]],
    [".a:not(.b) input", [0, 2, 1]],
    [':is(.a, #b) input[type="x"]::after', [1, 1, 2]],
    [":where(.a) .b:hover", [0, 2, 0]],
  ])("reads the specificity of %s", (selector, weight) => {
    expect(specificity(selector)).toEqual(weight);
  });
});

describe("the corner radii", () => {
  const SCALE = new Set(["0", "2px", "3px", "4px", "5px", "6px", "7px", "8px", "10px", "12px", "13px", "14px", "15px", "16px", "999px", "50%", "0.32em"]);
  const TOKENS = new Set(["2", "3", "4", "5", "6", "7", "8", "10", "12", "14", "15", "16", "pill", "dot"].map((n) => `var(--radius-${n})`));

  it("come from the short scale (the HUD's 26 px cue buttons round at half their height)", () => {
    const off = sheet.rules.flatMap((rule) =>
      [...rule.decls]
        .filter(([property]) => /radius$/.test(property))
        .flatMap(([, value]) => value.split(/\s+/).filter((one) => !SCALE.has(one) && !TOKENS.has(one)))
        .map((one) => `${rule.file} ${rule.selectors.join(", ")}: ${one}`),
    );
    expect(off).toEqual([]);
  });
});

describe("the status bar's tokens", () => {
  it.each([
    [".manage-banner", "--sb-bg", "var(--bad-bg)"],
    [".manage-banner", "--sb-border", "var(--bad-border)"],
    [".manage-banner", "--sb-ink-state", "var(--bad)"],
    [".manage-banner--calm", "--sb-bg", "var(--info-bg)"],
    [".manage-banner--calm", "--sb-border", "var(--info-border)"],
    [".manage-banner--calm", "--sb-ink-state", "var(--info-body)"],
    [".manage-banner--calm", "--sb-ink-heading", "var(--info-heading)"],
    [".manage-banner", "background", "var(--sb-bg)"],
    [".manage-banner", "border", "1px solid var(--sb-border)"],
    [".manage-banner-headline", "color", "var(--sb-ink-heading)"],
    [".manage-banner-body", "color", "var(--sb-ink-state)"],
  ])("%s has %s: %s", (selector, property, value) => {
    expect(valueOf(sheet, selector, property)).toBe(value);
  });
});

const SWITCH = ':is(.window-manage, .window-settings, .window-setup, .window-crash) input[type="checkbox"][role="switch"]';
const CHECKBOX = ':is(.window-manage, .window-settings, .window-setup, .window-crash) input[type="checkbox"]:not([role="switch"])';

describe("the windows' layouts", () => {
  it.each([
    // The updater's card: 8 px of margin in a page without padding of its own.
    [".window-updater .update-card", "margin", "8px"],
    [".window-updater .update-card", "box-shadow", "0 2px 6px var(--shadow-color)"],
    [".updater", "padding", undefined],
    [".update-card", "width", "364px"],
    [".update-card", "box-sizing", "border-box"],
    [".update-notes", "max-height", "240px"],
    [".update-bar", "height", "6px"],
    [".update-bar", "border-radius", "var(--radius-3)"],
    // The crash page is padded once, by its body, and as tall as its content.
    [".window-crash", "padding", "22px 24px 20px"],
    [".crash", "padding", undefined],
    [".crash", "min-height", undefined],
    // The setup column.
    [".setup.wizard", "max-width", "520px"],
    [".setup.wizard", "padding", "24px 32px"],
    // Settings: the sidebar's width holds its inset; switches and checkboxes.
    [".settings-sidebar", "flex", "0 0 var(--settings-sidebar-w)"],
    [".settings-sidebar", "box-sizing", "border-box"],
    [".settings-sidebar", "background", "var(--surface-2)"],
    [SWITCH, "width", "38px"],
    [SWITCH, "height", "22px"],
    [SWITCH, "border-radius", "var(--radius-pill)"],
    [CHECKBOX, "width", "16px"],
    [CHECKBOX, "height", "16px"],
    [CHECKBOX, "border-radius", "var(--radius-5)"],
    // Management.
    [".manage-sidebar", "flex", "0 0 var(--manage-sidebar-basis)"],
    [".manage-sidebar", "padding", "var(--manage-sidebar-inset, 10px)"],
    [".home-head", "grid-template-columns", "minmax(0, 1fr) 216px"],
    [".home-head", "max-width", "940px"],
    [".hist-row", "grid-template-columns", "62px minmax(0, 1fr) var(--hist-actions-w)"],
  ])("%s has %s: %s", (selector, property, value) => {
    expect(valueOf(sheet, selector, property)).toBe(value);
  });

  it.each([
    ["(max-width: 899.98px)", ".manage-sidebar", "--manage-sidebar-basis", "164px"],
    ["(max-width: 899.98px)", ".manage-sidebar", "--manage-sidebar-inset", "8px"],
    ["(max-width: 1018.98px)", ".home-head", "grid-template-columns", "minmax(0, 1fr)"],
    // Below 560 and 520 px the rows wrap: a history row's actions go under its text.
    ["(max-width: 559.98px)", ".hist-row", "grid-template-columns", "62px minmax(0, 1fr)"],
    ["(max-width: 559.98px)", ".hist-actions", "grid-column", "2"],
    ["(max-width: 559.98px)", ".insights-row-four", "grid-template-columns", "repeat(2, minmax(0, 1fr))"],
    ["(max-width: 519.98px)", ".hist-day-head", "flex-wrap", "wrap"],
    ["(max-width: 519.98px)", ".dict-tools", "flex-wrap", "wrap"],
    ["(max-width: 519.98px)", ".meetings-head", "flex-wrap", "wrap"],
    ["(max-width: 519.98px)", ".help-card-head", "flex-wrap", "wrap"],
    [REDUCED, SWITCH, "transition", "none"],
  ])("under %s %s has %s: %s", (media, selector, property, value) => {
    expect(valueOf(sheet, selector, property, media)).toBe(value);
  });

  it("runs the settings sidebar's column up under the drag strip", () => {
    const strip = ".settings-titlestrip::before";
    expect(valueOf(sheet, strip, "width")).toBe("var(--settings-sidebar-w)");
    expect(valueOf(sheet, strip, "box-sizing")).toBe("border-box");
    expect([valueOf(sheet, strip, "background"), valueOf(sheet, strip, "border-right")]).toEqual([
      valueOf(sheet, ".settings-sidebar", "background"),
      valueOf(sheet, ".settings-sidebar", "border-right"),
    ]);
    expect(valueOf(sheet, strip, "inset")).toBe("0 auto 0 0");
  });

  it("keeps the Meetings list's rows and the meeting page's transcript rows apart", () => {
    document.body.innerHTML =
      '<ul class="meetings-rows"><li class="meeting-row"></li></ul><div class="meeting-transcript"><div class="meeting-row"></div></div>';
    const [listRow, transcriptRow] = [...document.querySelectorAll(".meeting-row")];
    const from = (el: Element, file: string) =>
      sheet.rules.filter((r) => r.file.endsWith(file) && r.selectors.some((s) => el.matches(s))).map((r) => r.selectors.join(", "));
    expect(from(listRow, "meeting_page.css")).toEqual([]);
    expect(from(transcriptRow, "meetings/meetings.css")).toEqual([]);
    expect(cascaded(sheet, listRow, ["display"])).toBe("flex");
    expect(cascaded(sheet, transcriptRow, ["display"])).toBe("grid");
  });

  it("names no rule for a setup element that the view does not draw", () => {
    expect(sheet.rules.filter((r) => r.selectors.includes(".window-setup .page")).map((r) => r.file)).toEqual([]);
  });
});
