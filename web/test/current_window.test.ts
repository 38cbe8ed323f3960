import { afterEach, describe, expect, it, vi } from "vitest";

import { createMockBridge, setBridge, type MockBridge } from "../src/bridge";
import { CLOSE_REQUESTED_EVENT, currentWindow } from "../src/frame/current_window";
import { DRAG_REGION_ATTRIBUTE, dragRegions } from "../src/frame/drag_region";

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function shellMock(): MockBridge {
  let next = 7;
  return createMockBridge({
    "plugin:event|listen": () => next++,
    "plugin:event|unlisten": () => null,
    "plugin:window|destroy": () => null,
    "plugin:window|set_size": () => null,
    "plugin:window|set_position": () => null,
    "plugin:window|set_theme": () => null,
  });
}

function commands(mock: MockBridge) {
  return mock.calls.map((c) => c.command);
}

describe("the current window's argument shapes", () => {
  afterEach(() => setBridge(null));

  it("sends sizes, positions and themes as the shell reads them", async () => {
    const mock = shellMock();
    setBridge(mock);
    await currentWindow.setSize(880, 728);
    await currentWindow.setPosition(-20, 40);
    await currentWindow.setTheme(null);
    expect(mock.calls).toEqual([
      { command: "plugin:window|set_size", args: { width: 880, height: 728 } },
      { command: "plugin:window|set_position", args: { x: -20, y: 40 } },
      { command: "plugin:window|set_theme", args: { value: null } },
    ]);
  });
});

describe("a page that holds its window's close", () => {
  afterEach(() => {
    setBridge(null);
    vi.restoreAllMocks();
  });

  it("tells the shell it listens, finishes its work, then destroys the window", async () => {
    const mock = shellMock();
    setBridge(mock);
    let finish: () => void = () => {};
    const work = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    currentWindow.onCloseRequested(work);
    await settle();
    expect(mock.calls[0]).toEqual({ command: "plugin:event|listen", args: { event: CLOSE_REQUESTED_EVENT } });

    mock.emit(CLOSE_REQUESTED_EVENT, null);
    mock.emit(CLOSE_REQUESTED_EVENT, null);
    await settle();
    expect(work).toHaveBeenCalledTimes(1);
    expect(commands(mock)).not.toContain("plugin:window|destroy");

    finish();
    await settle();
    expect(commands(mock).filter((c) => c === "plugin:window|destroy")).toHaveLength(1);
  });

  it("closes the window even when its work fails", async () => {
    const mock = shellMock();
    setBridge(mock);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    currentWindow.onCloseRequested(() => Promise.reject("disk full"));
    await settle();
    mock.emit(CLOSE_REQUESTED_EVENT, null);
    await settle();
    expect(commands(mock)).toContain("plugin:window|destroy");
    expect(warn).toHaveBeenCalledWith("close request handler failed:", "disk full");
  });

  it("stops holding when unsubscribed, also before the listen has settled", async () => {
    const mock = shellMock();
    setBridge(mock);
    const work = vi.fn();
    const early = currentWindow.onCloseRequested(work);
    early();
    await settle();
    expect(mock.calls[1]).toEqual({ command: "plugin:event|unlisten", args: { event: CLOSE_REQUESTED_EVENT, eventId: 7 } });

    const late = currentWindow.onCloseRequested(work);
    await settle();
    late();
    late();
    await settle();
    expect(mock.calls.filter((c) => c.command === "plugin:event|unlisten").map((c) => c.args.eventId)).toEqual([7, 8]);

    mock.emit(CLOSE_REQUESTED_EVENT, null);
    await settle();
    expect(work).not.toHaveBeenCalled();
    expect(commands(mock)).not.toContain("plugin:window|destroy");
  });
});

describe("drag regions", () => {
  function strip(doc: Document): { region: HTMLElement; button: HTMLElement; plain: HTMLElement } {
    const region = doc.createElement("div");
    region.setAttribute(DRAG_REGION_ATTRIBUTE, "");
    const inner = doc.createElement("span");
    region.append(inner);
    const button = doc.createElement("button");
    region.append(button);
    const plain = doc.createElement("div");
    doc.body.append(region, plain);
    return { region: inner, button, plain };
  }

  const press = (target: HTMLElement, init: MouseEventInit) =>
    target.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, ...init }));

  it("moves the window on a primary press, maximises on a double one, and leaves the rest alone", async () => {
    const doc = document.implementation.createHTMLDocument("page");
    const mover = { startDragging: vi.fn(() => Promise.resolve()), toggleMaximize: vi.fn(() => Promise.resolve()) };
    const stop = dragRegions(doc, mover);
    const { region, button, plain } = strip(doc);

    press(region, { button: 0, detail: 1 });
    press(region, { button: 0, detail: 2 });
    press(region, { button: 2, detail: 1 });
    press(button, { button: 0, detail: 1 });
    press(plain, { button: 0, detail: 1 });
    expect(mover.startDragging).toHaveBeenCalledTimes(1);
    expect(mover.toggleMaximize).toHaveBeenCalledTimes(1);

    stop();
    press(region, { button: 0, detail: 1 });
    expect(mover.startDragging).toHaveBeenCalledTimes(1);
  });
});
