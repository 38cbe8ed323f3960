import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createMockBridge, setBridge, type MockBridge } from "../src/bridge";
import { FailureReporter, failureMessage } from "../src/frame/boundary";
import { callCoded, listenEvent, listenPayload, settleCoded, toCodedError } from "../src/frame/commands";
import { contextMenuGuard } from "../src/frame/context_menu";
import { inputLevelCurve } from "../src/frame/level";
import { readStored, writeStored } from "../src/frame/storage";
import { createTermsVersion } from "../src/frame/terms_version";
import { toUiPrefsView } from "../src/frame/appearance";
import { useDevBuildFlag } from "../src/frame/dev_build";
import { Page, boot, viewFor } from "../src/page";

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

function freshDocument(): Document {
  return document.implementation.createHTMLDocument("page");
}

describe("the frame picks a view", () => {
  afterEach(() => setBridge(null));

  it.each([
    ["", "hud", "hud"],
    ["?window=manage&tab=history", "manage", "manage"],
    ["?window=settings", "settings", "settings"],
    ["?window=setup", "setup", "setup"],
    ["?window=updater", "updater", "updater"],
    ["?window=crash&view=preview", "crash", "crash"],
    ["?window=gallery-label", "gallery-label", "gallery-label"],
    ["?window=Manage", "Manage", "hud"],
    ["?window=nonsense", "nonsense", "hud"],
  ])("%j marks the body window-%s and draws the %s view", (search, value, view) => {
    setBridge(createMockBridge());
    const doc = freshDocument();
    expect(boot(search, doc, new EventTarget()).value).toBe(value);
    expect(doc.body.className).toBe(`window-${value}`);
    expect(viewFor(value)).toBe(view);
  });

  it("reads the appearance only in the windows that follow it, again on focus and on ui_prefs_changed", async () => {
    const answers = ["dark", "sepia", "light"];
    const mock = createMockBridge({ get_ui_prefs: () => ({ appearance: answers.shift(), labeling: true }), is_dev_build: () => false });
    setBridge(mock);
    const doc = freshDocument();
    const focus = new EventTarget();
    boot("?window=settings", doc, focus);
    await settle();
    expect(doc.body.getAttribute("data-appearance")).toBe("dark");
    focus.dispatchEvent(new Event("focus"));
    await settle();
    expect(doc.body.hasAttribute("data-appearance")).toBe(false);
    mock.emit("ui_prefs_changed", { anything: 1 });
    await settle();
    expect(doc.body.getAttribute("data-appearance")).toBe("light");
    expect(mock.calls.filter((c) => c.command === "plugin:window|set_theme").map((c) => c.args)).toEqual([
      { value: "dark" },
      { value: null },
      { value: "light" },
    ]);

    const other = createMockBridge({ get_ui_prefs: () => ({ appearance: "dark" }), is_dev_build: () => false });
    setBridge(other);
    boot("?window=nonsense", freshDocument(), new EventTarget());
    boot("?window=updater", freshDocument(), new EventTarget());
    await settle();
    expect(other.calls.map((c) => c.command)).not.toContain("get_ui_prefs");
  });

  it.each([
    [{ appearance: "dark", labeling: true, hud_anchor: "top-left" }, { appearance: "dark", labeling: true, hudAnchor: "top-left" }],
    [{ appearance: "Dark", labeling: "yes", hud_anchor: "middle" }, { appearance: "system", labeling: false, hudAnchor: "bottom-center" }],
    [[1, 2], { appearance: "system", labeling: false, hudAnchor: "bottom-center" }],
    [null, { appearance: "system", labeling: false, hudAnchor: "bottom-center" }],
  ])("normalises the preferences %j", (reply, view) => {
    expect(toUiPrefsView(reply)).toEqual(view);
  });

  it("asks the terms version once, shares a running request and asks again after an empty answer", async () => {
    const answers: unknown[] = ["", "2026-11-20-1"];
    const mock = createMockBridge({ terms_current_version: () => answers.shift() });
    setBridge(mock);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const version = createTermsVersion();
    const [a, b] = await Promise.all([version(), version()]);
    expect([a, b]).toEqual([null, null]);
    expect(warn).toHaveBeenCalledWith("terms_current_version returned no version");
    expect(await version()).toBe("2026-11-20-1");
    expect(await version()).toBe("2026-11-20-1");
    expect(mock.calls.filter((c) => c.command === "terms_current_version")).toHaveLength(2);
    warn.mockRestore();
  });
});

describe("the window error boundary", () => {
  let root: HTMLElement;
  let mock: MockBridge;
  beforeEach(() => {
    root = document.createElement("div");
    document.body.appendChild(root);
    mock = createMockBridge({ "plugin:log|log": () => null, set_hud_mode: () => null, hud_ping_ack: () => null });
    setBridge(mock);
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridge(null);
    vi.restoreAllMocks();
  });

  function Broken(): never {
    const error = new TypeError("secret user text");
    error.stack = "TypeError: secret user text\n    at Broken (brindor://localhost/assets/index.js:3:14)\nrender@brindor://localhost/assets/index.js:9:2\nnot a frame";
    throw error;
  }

  const logs = () => mock.calls.filter((c) => c.command === "plugin:log|log").map((c) => c.args);

  it("shows the failed-page panel for an unknown window and logs names and frames only", async () => {
    await act(() => render(<Page window="nonsense" reporter={new FailureReporter()} view={() => <Broken />} />, root));
    await settle();
    expect(root.querySelector(".window-error[role=alert] .window-error-title")?.textContent).toBe("This page did not load");
    expect(root.querySelector(".window-error-drag")).toBeNull();
    expect(document.activeElement?.className).toContain("window-error-btn");
    const [log] = logs();
    expect(log.level).toBe(5);
    expect(log.location).toBe("window-error-boundary:nonsense");
    expect(log.message).toMatch(
      /^window nonsense: page failed to draw: TypeError; stack: at Broken \(brindor:\/\/localhost\/assets\/index\.js:3:14\) \| render@brindor:\/\/localhost\/assets\/index\.js:9:2; components: /,
    );
    expect(String(log.message)).not.toContain("secret");
  });

  it("draws the manage panel with its drag strip and marks keyboard use", async () => {
    await act(() => render(<Page window="manage" reporter={new FailureReporter()} view={() => <Broken />} />, root));
    const panel = root.querySelector(".window-error") as HTMLElement;
    expect(panel.querySelector(".window-error-drag")).not.toBeNull();
    await act(() => {
      panel.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true }));
    });
    expect(panel.classList.contains("window-error-keyboard")).toBe(true);
  });

  it("keeps the HUD window answering: mini reported once and pings acknowledged", async () => {
    await act(() => render(<Page window="hud" reporter={new FailureReporter()} view={() => <Broken />} />, root));
    await settle();
    expect(root.textContent).toBe("");
    window.__hudPong?.(7);
    await settle();
    expect(mock.calls.filter((c) => c.command !== "plugin:log|log")).toEqual([
      { command: "set_hud_mode", args: { mode: "mini" } },
      { command: "hud_ping_ack", args: { seq: 7 } },
    ]);
  });

  it("hides a failed update card and draws it again on the next update check; the gallery label shows nothing", async () => {
    let fail = true;
    function Card() {
      if (fail) throw new Error("no manifest");
      return <p class="update-card">card</p>;
    }
    await act(() => render(<Page window="updater" reporter={new FailureReporter()} view={() => <Card />} />, root));
    await settle();
    expect(root.textContent).toBe("");
    expect(mock.calls.map((c) => c.command)).toContain("plugin:window|hide");
    fail = false;
    await act(() => mock.emit("check_updates", { manual: true }));
    expect(root.querySelector(".update-card")?.textContent).toBe("card");

    await act(() => render(<Page window="gallery-label" reporter={new FailureReporter()} view={() => <Broken />} />, root));
    expect(root.innerHTML).toBe("");
  });

  it("reports eight failures per page load, then only shows the fallback", async () => {
    const reporter = new FailureReporter();
    for (let i = 0; i < 9; i++) {
      await act(() => render(<Page window="settings" reporter={reporter} view={() => <Broken />} />, root));
      expect(root.querySelector(".window-error")).not.toBeNull();
      await act(() => render(null, root));
    }
    expect(logs()).toHaveLength(8);
  });

  it("Reload draws the view anew with its initial state", async () => {
    let fail = true;
    function Counter() {
      if (fail) throw new Error("first draw");
      return <p class="fresh">drawn</p>;
    }
    await act(() => render(<Page window="setup" reporter={new FailureReporter()} view={() => <Counter />} />, root));
    fail = false;
    await act(() => (root.querySelector(".window-error-btn") as HTMLButtonElement).click());
    expect(root.querySelector(".fresh")?.textContent).toBe("drawn");
    expect(root.querySelector(".window-error")).toBeNull();
  });

  it.each([
    ["a text", "string", "(none)"],
    [42, "number", "(none)"],
    [null, "null", "(none)"],
  ])("names a thrown %j by its type, with no stack", (thrown, name, stack) => {
    expect(failureMessage("hud", thrown, undefined)).toBe(`window hud: page failed to draw: ${name}; stack: ${stack}; components: (none)`);
  });

  it("writes unknown for a window name outside the safe form and trims the component trail", () => {
    const error = Object.assign(new Error("x"), { name: "not an identifier!" });
    error.stack = "";
    expect(failureMessage("unknown", error, "\n    at HudPage\nWrapper@brindor://x.js:1:2\nViewRoot\n<bad line>")).toBe(
      "window unknown: page failed to draw: Error; stack: (none); components: HudPage < Wrapper < ViewRoot",
    );
  });
});

describe("the page utilities", () => {
  afterEach(() => setBridge(null));

  it.each([
    [{ code: "busy", detail: "recorder" }, { code: "busy", detail: "recorder" }],
    [{ code: "terms_not_agreed", detail: 3 }, { code: "terms_not_agreed", detail: "" }],
    [{ code: "exploded", detail: "x" }, { code: "failed", detail: "ipc" }],
    ["Recording not found", { code: "failed", detail: "ipc" }],
    [null, { code: "failed", detail: "ipc" }],
  ])("turns the error %j into a coded error", async (error, coded) => {
    expect(toCodedError(error)).toEqual(coded);
    setBridge(createMockBridge({ recordings_list: () => Promise.reject(error) }));
    await expect(callCoded("recordings_list")).rejects.toEqual(coded);
    expect(await settleCoded(callCoded("recordings_list"))).toEqual({ ok: false, error: coded });
  });

  it("settles a coded call's value", async () => {
    setBridge(createMockBridge({ recordings_list: () => [1] }));
    expect(await settleCoded(callCoded("recordings_list", { limit: 1 }))).toEqual({ ok: true, value: [1] });
  });

  it("listenEvent hands the event with its payload; listenPayload stops even before it settled", async () => {
    const mock = createMockBridge();
    setBridge(mock);
    const events: unknown[] = [];
    const stop = await listenEvent("inference_status", (e) => events.push(e));
    mock.emit("inference_status", { status: "running" });
    stop();
    mock.emit("inference_status", { status: "down" });
    expect(events).toEqual([{ event: "inference_status", payload: { status: "running" } }]);

    const payloads: unknown[] = [];
    const early = listenPayload("audio_level", (p) => payloads.push(p));
    early();
    await settle();
    mock.emit("audio_level", 0.5);
    expect(payloads).toEqual([]);
    expect(mock.listenerCount("audio_level")).toBe(0);
  });

  it("asks is_dev_build once and is true only for exactly true", async () => {
    for (const [reply, flag] of [[true, true], ["true", false], [1, false]] as const) {
      const mock = createMockBridge({ is_dev_build: () => reply });
      setBridge(mock);
      const seen: boolean[] = [];
      function Probe() {
        seen.push(useDevBuildFlag());
        return null;
      }
      const root = document.createElement("div");
      await act(() => render(<Probe />, root));
      await settle();
      expect([reply, seen[0], seen[seen.length - 1]]).toEqual([reply, false, flag]);
      expect(mock.calls).toHaveLength(1);
      render(null, root);
    }
  });

  it("guards page storage: failures read as none and writes are dropped", () => {
    writeStored("brindor.transcribeSpeed.default", "2.5");
    expect(readStored("brindor.transcribeSpeed.default")).toBe("2.5");
    const refused = vi.spyOn(window, "localStorage", "get").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(readStored("brindor.transcribeSpeed.default")).toBeNull();
    expect(() => writeStored("brindor.transcribeSpeed.default", "3")).not.toThrow();
    const full = {
      getItem: () => {
        throw new Error("broken");
      },
      setItem: () => {
        throw new Error("full");
      },
    } as unknown as Storage;
    refused.mockImplementation(() => full);
    expect(readStored("brindor.transcribeSpeed.default")).toBeNull();
    expect(() => writeStored("brindor.transcribeSpeed.default", "3")).not.toThrow();
    refused.mockRestore();
    expect(readStored("brindor.transcribeSpeed.default")).toBe("2.5");
    expect(() => readStored("transcribeSpeed")).toThrow();
  });

  it.each([
    [0, 0],
    [-1, 0],
    [Number.NaN, 0],
    [1, 1],
    [5, 1],
    [0.1, Math.log10(5) / Math.log10(41)],
  ])("inputLevelCurve(%s) is %s", (level, curved) => {
    expect(inputLevelCurve(level)).toBeCloseTo(curved, 12);
  });
});

describe("the context-menu guard", () => {
  function menu(target: Element, altKey = false): boolean {
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, altKey });
    target.dispatchEvent(event);
    return !event.defaultPrevented;
  }

  it.each([
    ['<input type="password">', true],
    ['<input type="checkbox">', false],
    ["<input>", true],
    ['<input type="NUMBER">', true],
    ["<textarea></textarea>", true],
    ['<div contenteditable=""><span>x</span></div>', true],
    ['<div contenteditable="false"><span>x</span></div>', false],
    ["<p>plain</p>", false],
  ])("%s keeps the menu: %s", async (html, kept) => {
    const doc = freshDocument();
    doc.body.innerHTML = html;
    contextMenuGuard(doc, () => Promise.resolve(false));
    const target = doc.body.querySelector("span") ?? doc.body.firstElementChild!;
    expect(menu(target)).toBe(kept);
  });

  it("Option keeps the menu only in a developer build", async () => {
    for (const dev of [false, true]) {
      const doc = freshDocument();
      doc.body.innerHTML = "<p>plain</p>";
      contextMenuGuard(doc, () => Promise.resolve(dev));
      await settle();
      expect([dev, menu(doc.body.firstElementChild!, true)]).toEqual([dev, dev]);
    }
  });

  it("a selection over the clicked node keeps the menu", () => {
    const doc = document;
    const holder = doc.createElement("div");
    holder.innerHTML = "<p>chosen words</p><p>elsewhere</p>";
    doc.body.appendChild(holder);
    contextMenuGuard(holder.ownerDocument, () => Promise.resolve(false));
    const [chosen, elsewhere] = [...holder.querySelectorAll("p")];
    const range = doc.createRange();
    range.selectNodeContents(chosen);
    doc.getSelection()?.removeAllRanges();
    doc.getSelection()?.addRange(range);
    expect(menu(chosen)).toBe(true);
    expect(menu(elsewhere)).toBe(false);
    doc.getSelection()?.removeAllRanges();
    holder.remove();
  });
});
