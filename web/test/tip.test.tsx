import { render } from "preact";
import { describe, expect, it } from "vitest";

import { placeTip, Tip } from "../src/components/Tip";

describe("placeTip", () => {
  const view = { width: 600, height: 400 };
  const size = { width: 200, height: 30 };
  it.each([
    ["centred below an anchor in the middle", { left: 280, top: 100, right: 320, bottom: 124 }, { left: 200, top: 130 }],
    ["moved in from the right edge", { left: 540, top: 100, right: 596, bottom: 124 }, { left: 392, top: 130 }],
    ["moved in from the left edge", { left: 0, top: 100, right: 30, bottom: 124 }, { left: 8, top: 130 }],
    ["above an anchor at the bottom", { left: 280, top: 360, right: 320, bottom: 384 }, { left: 200, top: 324 }],
  ])("%s", (_name, anchor, place) => {
    expect(placeTip(anchor, size, view)).toEqual(place);
  });

  it("a tip wider than the window starts at the margin", () => {
    expect(placeTip({ left: 10, top: 10, right: 20, bottom: 20 }, { width: 700, height: 30 }, view).left).toBe(8);
  });
});

describe("Tip", () => {
  it("shows its text while the pointer or the focus is on its anchor", async () => {
    const root = document.createElement("div");
    document.body.append(root);
    render(
      <Tip text="Validate + save the key">
        <button type="button">Save key</button>
      </Tip>,
      root,
    );
    const anchor = root.querySelector(".tip-anchor")!;
    expect(root.querySelector("[role=tooltip]")).toBeNull();
    anchor.dispatchEvent(new Event("pointerenter"));
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(root.querySelector("[role=tooltip]")?.textContent).toBe("Validate + save the key");
    expect(anchor.getAttribute("aria-describedby")).toBe(root.querySelector("[role=tooltip]")!.id);
    anchor.dispatchEvent(new Event("pointerleave"));
    await new Promise((r) => setTimeout(r, 0));
    expect(root.querySelector("[role=tooltip]")).toBeNull();
    root.querySelector("button")!.dispatchEvent(new FocusEvent("focusin", { bubbles: true }));
    await new Promise((r) => setTimeout(r, 0));
    expect(root.querySelector("[role=tooltip]")).not.toBeNull();
    render(null, root);
    root.remove();
  });
});
