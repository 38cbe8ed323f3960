import { describe, expect, it } from "vitest";

import { placeCard } from "../src/views/updater/placement";
import { formatReleaseNotes } from "../src/views/updater/release_notes";

describe("release notes", () => {
  it.each<[string, string]>([
    ["- first\n* second", "• first\n• second"],
    ["  - indented\n    * deeper", "• indented\n    • deeper"],
    ["-no space stays", "-no space stays"],
    ["**bold** and __strong__", "bold and strong"],
    ["*soft* and _quiet_", "soft and quiet"],
    ["an **unmatched marker", "an **unmatched marker"],
    ["a *lone star", "a *lone star"],
    ["snake_case_name stays", "snake_case_name stays"],
    ["*across\nlines*", "*across\nlines*"],
    ["\n  line one\n\nline three  \n", "line one\n\nline three"],
    ["- **Faster** start, *less* waiting", "• Faster start, less waiting"],
    ["<b>markup</b> is text", "<b>markup</b> is text"],
  ])("%j", (body, shown) => {
    expect(formatReleaseNotes(body)).toBe(shown);
  });

  it("a body that is not text reads empty", () => {
    expect(formatReleaseNotes(null)).toBe("");
  });
});

describe("the card's window", () => {
  it("sits at the top right of a monitor whose origin is not 0", () => {
    expect(placeCard(151.2, { x: 1920, y: -200, width: 2560 })).toEqual({ width: 380, height: 168, x: 4084, y: -160 });
  });
});
