import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { createMockBridge, setBridge } from "../src/bridge";
import { StatePanel, markBody, windowValue } from "../src/page";

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

describe("the page", () => {
  let root: HTMLElement;
  beforeEach(() => {
    root = document.createElement("div");
    document.body.appendChild(root);
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridge(null);
  });

  it("asks get_state through the bridge and shows the answer", async () => {
    const mock = createMockBridge({ get_state: () => ({ recording: false, label: "idle" }) });
    setBridge(mock);
    await act(() => render(<StatePanel />, root));
    await settle();
    expect(mock.calls).toEqual([{ command: "get_state", args: {} }]);
    const shown = root.querySelector(".page-state");
    expect(shown?.getAttribute("data-state")).toBe("state");
    expect(JSON.parse(shown?.textContent ?? "")).toEqual({ recording: false, label: "idle" });
  });

  it("shows a refusal as text, never as markup", async () => {
    setBridge(createMockBridge({ get_state: () => Promise.reject("<b>no</b>") }));
    await act(() => render(<StatePanel />, root));
    await settle();
    const shown = root.querySelector(".page-state");
    expect(shown?.getAttribute("data-state")).toBe("failed");
    expect(shown?.textContent).toBe("<b>no</b>");
    expect(shown?.querySelector("b")).toBeNull();
  });

  it.each([
    ["", "hud"],
    ["?window=setup", "setup"],
    ["?window=settings&pane=sound", "settings"],
    ["?window=nonsense", "nonsense"],
  ])("reads the window of %j as %s", (search, value) => {
    expect(windowValue(search)).toBe(value);
    const body = document.createElement("body");
    markBody(body, value);
    expect(body.className).toBe(`window-${value}`);
  });
});

describe("the mock bridge", () => {
  it("rejects an unknown command with the shell's text and delivers events until unlistened", async () => {
    const mock = createMockBridge();
    await expect(mock.invoke("nope")).rejects.toBe("Command nope not found");
    const seen: unknown[] = [];
    const stop = mock.listen("ui_prefs_changed", (p) => seen.push(p));
    mock.emit("ui_prefs_changed", 1);
    stop();
    mock.emit("ui_prefs_changed", 2);
    expect(seen).toEqual([1]);
  });
});
