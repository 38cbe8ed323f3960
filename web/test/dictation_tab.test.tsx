import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createMockBridge, setBridge, type MockBridge, type MockCommand } from "../src/bridge";
import { DictationTab } from "../src/views/manage/dictation/DictationTab";
import { usePage } from "./support/page";

async function tick(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const later = <T,>(ms: number, value: T) => () => new Promise<T>((resolve) => setTimeout(() => resolve(value), ms));

describe("the Dictation tab", () => {
  const page = usePage({ fake: ["setTimeout", "clearTimeout", "Date", "performance"], now: new Date(2027, 0, 10, 9, 0, 0) });
  let mock: MockBridge;

  beforeEach(() => {
    localStorage.setItem("brindor.lastGreetingForm", "welcomeBack");
    vi.spyOn(Math, "random").mockReturnValue(0);
  });
  afterEach(() => {
    localStorage.clear();
  });

  async function draw(over: Record<string, MockCommand> = {}, props: { devBuild?: boolean } = {}) {
    mock = createMockBridge({
      get_hotkey: () => "OptionDouble",
      get_home_stats: () => ({ lifetime_dictations: 4, lifetime_words: 12345, wpm_lifetime: 87.6 }),
      get_ui_prefs: () => ({ labeling: false }),
      get_greeting_name: () => "  Ada ",
      get_display_name: () => "",
      set_display_name: ({ name }) => name,
      log_greeting_lookup: () => null,
      get_vocab_suggestions: () => ({ candidates: [{ term: "Kubernetes", heard: "cube" }, { term: "Zed" }] }),
      get_user_vocab: () => [],
      list_history: () => [],
      get_keep_history: () => true,
      list_pending: () => [],
      list_archive: () => [],
      get_archive_retention_days: () => 30,
      list_cancelled_recordings: () => [],
      list_failed_recordings: () => [],
      "plugin:event|listen": () => 1,
      "plugin:event|unlisten": () => null,
      ...over,
    });
    setBridge(mock);
    await act(() => render(<DictationTab active devBuild={props.devBuild ?? false} vocabNonce={0} showDictionary={() => {}} />, page.root));
    await tick();
  }

  const calls = (command: string) => mock.calls.filter((c) => c.command === command);
  const heading = () => page.root.querySelector(".home-greeting") as HTMLElement;

  it("greets with a form other than the last one, the name and the tap verb", async () => {
    await draw();
    expect(heading().textContent).toBe("Good morning, Ada. Double-tap Alt to dictate.");
    expect(heading().style.visibility).toBe("");
    expect(localStorage.getItem("brindor.lastGreetingForm")).toBe("timeOfDay");
    expect(page.root.querySelector('[aria-label="Your dictation stats"]')?.textContent).toBe("12,345Total Words Dictated88Average WPM");
    const log = calls("log_greeting_lookup")[0].args;
    expect(log.late).toBe(false);
  });

  it("a greeting reply at 1,200 ms stays unshown and logs late", async () => {
    await draw({ get_greeting_name: later(1200, "Ada") });
    expect(heading().style.visibility).toBe("hidden");
    await tick(1000);
    expect(heading().style.visibility).toBe("");
    expect(heading().textContent).toBe("Good morning. Double-tap Alt to dictate.");
    await tick(200);
    expect(heading().textContent).not.toContain("Ada");
    const log = calls("log_greeting_lookup")[0].args;
    expect(log).toMatchObject({ late: true, ms: 1200 });
  });

  it("cuts a 50-letter name to 40 while typing, and shows a failed save", async () => {
    await draw({
      set_display_name: () => {
        throw "disk";
      },
    });
    await act(() => (page.root.querySelector(".home-name") as HTMLElement).click());
    const input = page.root.querySelector(".home-name-input") as HTMLInputElement;
    expect(input.value).toBe("Ada");
    await act(() => {
      input.value = "x".repeat(50);
      input.dispatchEvent(new Event("input"));
    });
    expect(input.value).toHaveLength(40);
    await act(() => {
      input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    });
    await tick();
    expect(calls("set_display_name")[0].args).toEqual({ name: "x".repeat(40) });
    expect(page.root.querySelector('[role="alert"]')?.textContent).toBe("Name not saved. Try again.");
  });

  it("a blank save sends an empty name when one was shown", async () => {
    await draw({ get_display_name: () => "Ada" });
    await act(() => (page.root.querySelector(".home-name") as HTMLElement).click());
    const input = page.root.querySelector(".home-name-input") as HTMLInputElement;
    await act(() => {
      input.value = " \u0007 ";
      input.dispatchEvent(new Event("input"));
    });
    await act(() => {
      input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    });
    await tick();
    expect(calls("set_display_name")[0].args).toEqual({ name: "" });
    expect(page.root.querySelector(".home-name-input")).toBeNull();
  });

  it("shows the welcome card when nothing was dictated, the list still below", async () => {
    await draw({ get_home_stats: () => ({ lifetime_dictations: 0 }), get_hotkey: () => "" });
    expect(page.root.querySelector(".home-greeting")).toBeNull();
    expect(page.root.querySelector(".home-welcome")?.textContent).toContain(
      "Welcome to BrindorPress your hotkey anywhere and start talking. Brindor pastes the result where you're typing.",
    );
    expect(page.root.querySelector(".hist")).not.toBeNull();
  });

  it.each([
    [false, 0, null],
    [true, 1, "2 vocabulary suggestions"],
  ])("developer build %s asks for suggestions %i times", async (devBuild, asked, text) => {
    await draw({}, { devBuild });
    expect(calls("get_vocab_suggestions")).toHaveLength(asked);
    const card = page.root.querySelector('[aria-label="Vocabulary suggestions"]');
    expect(card?.querySelector("span")?.textContent ?? null).toBe(text);
  });

  it("keeps the previous figures when a read fails, and draws no stats card without figures", async () => {
    let fail = false;
    await draw({
      get_home_stats: () => {
        if (fail) throw "x";
        return { lifetime_dictations: 2 };
      },
    });
    expect(page.root.querySelector('[aria-label="Your dictation stats"]')).toBeNull();
    fail = true;
    await act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    await tick();
    expect(heading()).not.toBeNull();
  });
});
