import { describe, expect, it } from "vitest";

import { popoverPlace, tipPlace } from "../src/views/manage/dictation/TranscriptParts";

const rect = (left: number, top: number, width: number, height: number) =>
  ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top }) as DOMRect;

describe("mark tooltip placement", () => {
  it.each([
    ["room above: above, at the mark's left", rect(100, 200, 40, 16), { left: 40, top: 200 - 100 - 30 - 6, below: false }],
    ["near the right edge: moved left to fit", rect(480, 200, 40, 16), { left: 300, top: 64, below: false }],
    ["no room above: below", rect(100, 120, 40, 16), { left: 40, top: 120 + 16 - 100 + 6, below: true }],
  ])("%s", (_name, mark, place) => {
    expect(tipPlace(mark, rect(60, 100, 500, 300), { width: 200, height: 30 }, 100)).toEqual(place);
  });

  it("never goes left of its parent", () => {
    expect(tipPlace(rect(70, 300, 10, 16), rect(60, 100, 100, 300), { width: 300, height: 30 }, 0).left).toBe(0);
  });
});

describe("change popover placement", () => {
  const box = { left: 0, top: 0, right: 800, bottom: 600 };
  it.each([
    ["plenty of room", rect(100, 100, 15, 15), { left: -8, above: false }],
    ["past the right edge", rect(700, 100, 15, 15), { left: -8 - (700 - 8 + 300 - 792), above: false }],
    ["too low to open below", rect(100, 550, 15, 15), { left: -8, above: true }],
  ])("%s", (_name, anchor, place) => {
    expect(popoverPlace(anchor, box, { width: 300, height: 120 })).toEqual(place);
  });
});
