import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";

import { createMockBridge, setBridge } from "../src/bridge";
import { GalleryLabel, type GalleryGlobals } from "../src/views/galleryLabel/GalleryLabel";

let root: HTMLElement | null = null;

afterEach(() => {
  if (root) render(null, root);
  root?.remove();
  root = null;
  setBridge(null);
});

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

// The dev answer is held until `answer` is called.
function mount(globals: GalleryGlobals, dev: boolean) {
  let answer!: () => void;
  const held = new Promise<boolean>((resolve) => (answer = () => resolve(dev)));
  setBridge(createMockBridge({ is_dev_build: () => held }));
  root = document.createElement("div");
  document.body.appendChild(root);
  render(<GalleryLabel globals={globals} />, root);
  return { answer, line: () => root!.querySelector(".gallery-label-line") };
}

describe("the gallery label page", () => {
  it("a text set before the page loaded shows once the developer answer comes", async () => {
    const globals: GalleryGlobals = { __brindorGalleryLabelText: "Pill · recording" };
    const page = mount(globals, true);
    await settle();
    expect(page.line()).toBeNull();
    page.answer();
    await settle();
    expect(page.line()?.textContent).toBe("Pill · recordingReturn next, Esc hide");
  });

  it("the native side's setter replaces the text; empty hides the line, markup stays text", async () => {
    const globals: GalleryGlobals = {};
    const page = mount(globals, true);
    page.answer();
    await settle();
    expect(page.line()).toBeNull();
    act(() => globals.__brindorGalleryLabel!("<b>Banner</b>"));
    expect(root!.querySelector(".gallery-label-text")?.textContent).toBe("<b>Banner</b>");
    expect(root!.querySelector("b")).toBeNull();
    act(() => globals.__brindorGalleryLabel!(""));
    expect(page.line()).toBeNull();
    expect(root!.querySelector(".gallery-label")).not.toBeNull();
  });

  it("draws nothing in a release build whatever text is sent, and removes its setter when it goes", async () => {
    const globals: GalleryGlobals = { __brindorGalleryLabelText: "Pill" };
    const page = mount(globals, false);
    page.answer();
    await settle();
    act(() => globals.__brindorGalleryLabel!("Banner"));
    expect(page.line()).toBeNull();
    render(null, root!);
    expect(globals.__brindorGalleryLabel).toBeUndefined();
  });
});
