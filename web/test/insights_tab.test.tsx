import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it, vi } from "vitest";

import { createMockBridge, setBridge, type MockBridge, type MockCommand } from "../src/bridge";
import { InsightsTab } from "../src/views/manage/insights/InsightsTab";
import { usePage } from "./support/page";

async function settle(rounds = 3) {
  for (let i = 0; i < rounds; i++) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
}

// Local noon, Wednesday March 11, 2026.
const NOW = new Date(2026, 2, 11, 12);
const at = (month: number, day: number, hour = 10) => new Date(2026, month - 1, day, hour).getTime() / 1000;

function stats(over: Record<string, unknown> = {}) {
  return {
    lifetime_words: 48_000,
    lifetime_dictations: 300,
    lifetime_speaking_ms: 12_000_000,
    current_streak_days: 3,
    longest_streak_days: 1,
    wpm_7d: 131,
    wpm_lifetime: 90,
    per_day: [
      { date: "2026-01-20", words: 100, dictations: 1, speaking_ms: 1000 },
      { date: "2026-02-05", words: 40 * 90, dictations: 4, speaking_ms: 0 },
      { date: "2026-03-09", words: 300, dictations: 3, speaking_ms: 1000 },
      { date: "2026-03-10", words: 800, dictations: 3, speaking_ms: 1000 },
      { date: "2026-03-11", words: 100, dictations: 3, speaking_ms: 1000 },
    ],
    ...over,
  };
}

const history = [
  { ts: at(3, 11), session_id: "a", text: "one two three", duration_ms: 3000, target_app_bundle_id: "firefox", target_app_name: "Firefox", corrections: [{ kind: "filler" }, { kind: "dictionary" }] },
  { ts: at(3, 10), session_id: "b", word_count: 9, duration_ms: 6000, target_app_bundle_id: "com.jetbrains.goland", target_app_name: "<b>GoLand</b>" },
  { ts: at(3, 9), session_id: "c", word_count: 3, duration_ms: 3000 },
  { ts: at(2, 20), session_id: "d", word_count: 5, duration_ms: 3000, target_app_bundle_id: "slack", target_app_name: "Slack" },
];

describe("the Insights tab", () => {
  const page = usePage({ fake: ["Date"], now: NOW });
  let mock: MockBridge;

  afterEach(() => {
    localStorage.clear();
  });

  async function draw(commands: Record<string, MockCommand> = {}, active = true) {
    mock = createMockBridge({
      get_hotkey: () => "Control+Alt+KeyD",
      get_home_stats: () => stats(),
      list_history: () => history,
      ...commands,
    });
    setBridge(mock);
    await act(() => render(<InsightsTab active={active} />, page.root));
    await settle();
  }

  const text = (selector: string) => page.root.querySelector(selector)?.textContent ?? null;
  const press = async (label: string) => {
    const button = page.root.querySelector(`[aria-label="${label}"]`) as HTMLButtonElement;
    expect(button).not.toBeNull();
    await act(() => button.click());
  };
  const pressText = async (words: string) => {
    const button = [...page.root.querySelectorAll("button")].find((b) => b.textContent === words);
    expect(button, words).toBeDefined();
    await act(() => button!.click());
  };
  const usedRows = () => [...page.root.querySelectorAll(".insights-used-row")].map((r) => r.textContent);

  it("shows the loading view until the statistics arrive", async () => {
    await draw({ get_home_stats: () => new Promise(() => {}) });
    const loading = page.root.querySelector('[aria-label="Loading your insights"]');
    expect(loading?.querySelector(".page-title")?.textContent).toBe("Insights");
    expect(loading?.querySelectorAll(".insights-skeleton")).toHaveLength(6);
  });

  it.each([
    ["Control+Alt+KeyD", "Press Alt+Super+D anywhere and start talking. Your words, pace, and streak will show up here."],
    ["", "Press your hotkey anywhere and start talking. Your words, pace, and streak will show up here."],
  ])("welcomes a first-time user with the hotkey %j", async (hotkey, line) => {
    await draw({ get_hotkey: () => hotkey, get_home_stats: () => stats({ lifetime_dictations: 0 }) });
    expect(text(".insights-welcome-title")).toBe("Welcome to Brindor");
    expect(text(".insights-welcome-line")).toBe(line);
    expect(page.root.querySelectorAll(".keycap")).toHaveLength(hotkey ? 1 : 0);
  });

  it("draws all six cards from the statistics and the history", async () => {
    await draw();
    // 20 words in 15 s of speech.
    expect(text(".insights-speed .insights-value")).toBe("80");
    expect(page.root.querySelector(".insights-gauge")?.getAttribute("aria-label")).toBe("Top 9%");
    expect(text(".insights-fixes .insights-value")).toBe("2");
    expect(text(".insights-fix-lines")).toBe("1 words corrected1 dictionary fixes");
    // 48,000 words at 40 wpm is 20 hours, less 200 minutes spoken.
    expect(text(".insights-saved")).toBe("Total hours saved172 hours saved last month");
    expect(text(".insights-words .insights-value")).toBe("48,000");
    expect(text(".insights-words .insights-chip")).toBe("↓ 67% this month");
    expect(text(".insights-streak .insights-card-title")).toBe("3 Day Streak");
    expect(text(".insights-longest")).toBe("Longest Streak | 1 day");
    expect(page.root.querySelectorAll(".insights-cell.in-streak")).toHaveLength(3);
    expect(page.root.querySelector(".insights-cell.is-today")?.getAttribute("data-day")).toBe("2026-03-11");
    expect(page.root.querySelector('[data-day="2026-03-10"]')?.className).toContain("level-4");
    expect(page.root.querySelector('[data-day="2026-03-10"]')?.getAttribute("title")).toBe(
      "Tuesday, March 10, 2026 · 800 words · 1 app, most in <b>GoLand</b>",
    );
    expect(page.root.querySelector(".insights-map b")).toBeNull();
    expect(usedRows()).toEqual(["<b>GoLand</b>60%", "Firefox20%", "Other20%"]);
    expect(page.root.querySelector(".insights-used-row.is-muted")?.textContent).toBe("Other20%");
  });

  it("switches Most Used between applications and categories and pages through weeks", async () => {
    await draw();
    await pressText("Show Categories");
    expect(usedRows()).toEqual(["Coding60%", "Browser20%", "Other20%"]);
    await press("Earlier week");
    expect(text(".insights-week-label")).toBe("Last Week");
    expect(text(".insights-empty")).toBe("Nothing dictated this week");
    await press("Earlier week");
    await press("Earlier week");
    expect(text(".insights-week-label")).toBe("Week of Feb 15");
    expect(usedRows()).toEqual(["Work100%"]);
    expect((page.root.querySelector('[aria-label="Earlier week"]') as HTMLButtonElement).disabled).toBe(true);
    await pressText("Show Apps");
    expect(usedRows()).toEqual(["Slack100%"]);
  });

  it("lists six applications until Show All is pressed", async () => {
    const many = Array.from({ length: 8 }, (_, i) => ({ ts: at(3, 10) + i, session_id: `s${i}`, word_count: 10 + i, target_app_name: `App ${i}` }));
    await draw({ list_history: () => many });
    expect(usedRows()).toHaveLength(6);
    await pressText("Show All 8 Apps");
    expect(usedRows()).toHaveLength(8);
    await pressText("Show Less");
    expect(usedRows()).toHaveLength(6);
  });

  it("pages the heat map by the measured width", async () => {
    let width = 90 + 25 * 4 - 3;
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(() => ({ width }) as DOMRect);
    await draw();
    const columns = () => page.root.querySelectorAll(".insights-map-column").length;
    // Words begin in the week of January 18: eight weeks up to this one.
    expect(columns()).toBe(4);
    expect((page.root.querySelector('[aria-label="Later weeks"]') as HTMLButtonElement).disabled).toBe(true);
    await press("Earlier weeks");
    expect(columns()).toBe(4);
    expect(text(".insights-map-column .insights-month")).toBe("Jan");
    expect((page.root.querySelector('[aria-label="Earlier weeks"]') as HTMLButtonElement).disabled).toBe(true);
    width = 90 + 25 * 20;
    await act(() => {
      window.dispatchEvent(new Event("resize"));
    });
    expect(columns()).toBe(8);
    expect(page.root.querySelector(".insights-map")?.getAttribute("aria-label")).toBe(
      "Dictation by day from Sunday, January 18, 2026 to Saturday, March 14, 2026: 5 active days.",
    );
  });

  it("keeps the cards from the statistics alone when the history fails", async () => {
    await draw({ list_history: () => Promise.reject("history unreadable") });
    expect(text(".insights-speed .insights-value")).toBe("131");
    expect(text(".insights-fixes .insights-value")).toBe("0");
    expect(page.root.querySelector(".insights-fix-lines")).toBeNull();
    expect(text(".insights-empty")).toBe("Nothing dictated this week");
  });

  it("names the empty speed and streak", async () => {
    await draw({
      list_history: () => [],
      get_home_stats: () => stats({ wpm_7d: null, wpm_lifetime: null, current_streak_days: 0, longest_streak_days: 0 }),
    });
    expect(page.root.querySelector(".insights-gauge")?.getAttribute("aria-label")).toBe("No speed yet");
    expect(text(".insights-streak .insights-card-title")).toBe("No Current Streak");
    expect(page.root.querySelector(".insights-longest")).toBeNull();
  });

  it("reloads on a transcript while active and keeps what was shown when a read fails", async () => {
    let words = 48_000;
    let fail = false;
    await draw({
      get_home_stats: () => (fail ? Promise.reject("busy") : stats({ lifetime_words: words })),
    });
    words = 50_000;
    await act(() => mock.emit("transcript", { text: "x" }));
    await settle();
    expect(text(".insights-words .insights-value")).toBe("50,000");
    fail = true;
    await act(() => mock.emit("transcript", { text: "x" }));
    await settle();
    expect(text(".insights-words .insights-value")).toBe("50,000");
  });

  it("does not reload while inactive and reloads on becoming active", async () => {
    await draw({}, false);
    const loads = () => mock.calls.filter((c) => c.command === "get_home_stats").length;
    expect(loads()).toBe(1);
    expect(mock.calls.find((c) => c.command === "list_history")?.args).toEqual({ limit: 2000 });
    await act(() => mock.emit("transcript", {}));
    await act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(loads()).toBe(1);
    await act(() => render(<InsightsTab active={true} />, page.root));
    await settle();
    expect(loads()).toBe(2);
    await act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(loads()).toBe(3);
  });

  it("records identifiers no category knows", async () => {
    await draw({ list_history: () => [{ ts: at(3, 1), text: "hi", target_app_bundle_id: "org.example.Tool", target_app_name: "Tool" }] });
    expect(JSON.parse(localStorage.getItem("brindor.insights.unknownApps") ?? "{}")).toEqual({
      "org.example.Tool": { name: "Tool", firstSeen: "2026-03-11" },
    });
  });
});
