// A page drawn into a fresh element on fake timers, for the tab and view tests.
//
//   const page = usePage({ fake: ["setTimeout", "clearTimeout"] });
//   await act(() => render(<Tab />, page.root));
//   await page.settle(300);
//
// Before each test the timers are faked (and the clock set, when `now` is given)
// and the element is in the document; after it the page is unmounted, the
// element removed, the bridge cleared and real timers come back.
import { render, type ComponentChild } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, vi } from "vitest";

import { setBridge } from "../../src/bridge";

type Faked = NonNullable<NonNullable<Parameters<typeof vi.useFakeTimers>[0]>["toFake"]>;

export interface PageOptions {
  fake: Faked;
  now?: number | Date;
  // Spies made with vi.spyOn are undone after each test (on unless a suite keeps its own).
  restoreMocks?: boolean;
  // The page's console warnings are silenced.
  quietWarnings?: boolean;
}

export interface Page {
  readonly root: HTMLElement;
  // Moves the fake clock by `ms`, then lets what that started finish.
  settle(ms?: number): Promise<void>;
}

export function usePage(options: PageOptions): Page {
  let root: HTMLElement | null = null;
  beforeEach(() => {
    vi.useFakeTimers({ toFake: options.fake });
    if (options.now !== undefined) vi.setSystemTime(options.now);
    root = document.createElement("div");
    document.body.appendChild(root);
    if (options.quietWarnings) vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => {
    if (root) {
      render(null, root);
      root.remove();
      root = null;
    }
    setBridge(null);
    vi.useRealTimers();
    if (options.restoreMocks ?? true) vi.restoreAllMocks();
  });
  return {
    get root() {
      if (!root) throw new Error("the page's element exists only while a test runs");
      return root;
    },
    settle: settleTimers,
  };
}

// Moves the fake clock by `ms`, then lets what that started finish.
export async function settleTimers(ms = 0): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

// `view` drawn into a fresh element of the document, for suites that mount
// their own view; unmount() takes it out and clears the bridge.
export function mountView(view: ComponentChild): { root: HTMLElement; unmount: () => void } {
  const root = document.createElement("div");
  document.body.appendChild(root);
  render(view, root);
  return {
    root,
    unmount: () => {
      render(null, root);
      root.remove();
      setBridge(null);
    },
  };
}
