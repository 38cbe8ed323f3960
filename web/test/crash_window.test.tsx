import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createMockBridge, setBridge, type MockBridge, type MockCommand } from "../src/bridge";
import { CrashWindow } from "../src/views/crash/CrashView";
import { formatDuration, parseReport, summaryLines, timeSinceLaunch, fill, errorText } from "../src/views/crash/crash_rules";

let root: HTMLElement | null = null;
let mock: MockBridge | null = null;

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  if (root) render(null, root);
  root?.remove();
  root = null;
  setBridge(null);
  vi.restoreAllMocks();
});

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

async function mount(search: string, commands: Record<string, MockCommand>) {
  mock = createMockBridge(commands);
  setBridge(mock);
  root = document.createElement("div");
  document.body.appendChild(root);
  render(<CrashWindow search={search} />, root);
  await settle();
  return root;
}

const button = (label: string) => [...root!.querySelectorAll("button")].find((b) => b.textContent === label) as HTMLButtonElement;
const sent = (command: string) => mock!.calls.filter((c) => c.command === command).map((c) => c.args);

const REPORT = {
  report_id: "r-1",
  app_version: "1.4.0",
  macos: "Debian 12",
  arch: "x86_64",
  mac_model: "",
  memory_gb: 16,
  events: [
    { kind: "panic", day: "2026-12-26", uptime_s: 10, panic: { message: "first", location: "a.cpp:1", thread: "main", functions: [] } },
    {
      kind: "panic",
      day: "2026-12-27",
      uptime_s: 3600,
      panic: { message: "<b>index out of range</b>", location: "b.cpp:2", thread: "merlow-audio", functions: ["f", "g"], other_frames: 3 },
    },
  ],
  log: ["line one", "line <i>two</i>"],
  what_were_you_doing: "dictating into a <b>form</b>",
};

describe("the crash report rules", () => {
  it.each<[number, string]>([
    [75, "1 min 15 s"],
    [3600, "1 h 0 min"],
    [3725.9, "1 h 2 min"],
    [59.9, "59 s"],
    [-1, "Unknown"],
  ])("%s s reads %s", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  it("an event without a panic gives at least the time; none gives Unknown", () => {
    expect(timeSinceLaunch({ kind: "", day: "", uptime_s: 75, panic: null })).toBe("at least 1 min 15 s");
    expect(timeSinceLaunch({ kind: "", day: "", uptime_s: null, panic: null })).toBe("Unknown");
    expect(timeSinceLaunch(null)).toBe("Unknown");
  });

  it.each<[string, unknown]>([
    ["not JSON", "{oops"],
    ["no report_id", JSON.stringify({ app_version: "1" })],
    ["a report_id that is not text", JSON.stringify({ report_id: 7 })],
    ["an array", "[]"],
    ["not a text at all", { report_id: "x" }],
  ])("a payload that is %s is no report", (_name, payload) => {
    expect(parseReport(payload)).toBeNull();
  });

  it("reads fields that are not text as empty and numbers that are not finite as none", () => {
    const report = parseReport(JSON.stringify({ report_id: "r", app_version: 3, memory_gb: "16", events: [{ uptime_s: "9" }, 4], log: ["a", 5] }))!;
    expect(report.app_version).toBe("");
    expect(report.memory_gb).toBe(0);
    expect(report.events).toEqual([{ kind: "", day: "", uptime_s: null, panic: null }]);
    expect(report.log).toEqual(["a"]);
    expect(summaryLines(report, "ABCD").find((l) => l.label === "Computer")?.value).toBe("Unknown");
  });

  it("maps the error words and fills placeholders", () => {
    expect(errorText("no_report")).toBe("This report is no longer available.");
    expect(errorText("not_allowed")).toBe("The report was not sent. It is kept on your computer.");
    expect(errorText("not_sent")).toBe("The report was not sent. It is kept on your computer.");
    expect(errorText({ weird: 1 })).toBe("Something went wrong. Try again in a moment.");
    expect(fill("Reference code: {code} {other}", { code: "AB12" })).toBe("Reference code: AB12 {other}");
  });
});

describe("the crash prompt", () => {
  it("keeps both buttons disabled until the answer, then sends the note to the preview", async () => {
    let answer!: (reply: unknown) => void;
    await mount("?window=crash", {
      crash_report_prompt: () => new Promise((resolve) => (answer = resolve)),
      crash_report_open_preview: () => null,
    });
    expect(button("Send report").disabled).toBe(true);
    expect(button("Not now").disabled).toBe(true);
    answer({ recording_rescued: true });
    await settle();
    expect(root!.textContent).toContain("Your interrupted recording is in History.");
    const box = root!.querySelector("textarea")!;
    act(() => {
      box.value = "pressing the hotkey";
      box.dispatchEvent(new Event("input", { bubbles: true }));
    });
    act(() => button("Send report").click());
    await settle();
    expect(sent("crash_report_open_preview")).toEqual([{ note: "pressing the hotkey" }]);
  });

  it.each<[string, MockCommand]>([
    ["null", () => null],
    ["a failure", () => Promise.reject("io")],
  ])("an answer of %s shows only the missing line", async (_name, prompt) => {
    await mount("?window=crash", { crash_report_prompt: prompt });
    expect(root!.textContent).toBe("This report is no longer available.");
  });

  it("a failed dismiss shows the mapped text and enables the buttons again", async () => {
    await mount("?window=crash", { crash_report_prompt: () => ({}), crash_report_dismiss: () => Promise.reject("no_report") });
    act(() => button("Not now").click());
    await settle();
    expect(root!.querySelector("[role=alert]")?.textContent).toBe("This report is no longer available.");
    expect(button("Not now").disabled).toBe(false);
  });
});

describe("the crash preview", () => {
  const preview = (overrides: Record<string, MockCommand> = {}) =>
    mount("?window=crash&view=preview", {
      crash_report_preview: () => ({ payload: JSON.stringify(REPORT), short_id: "K7Q2" }),
      crash_report_send: () => ({ short_id: "K7Q2", outcome: "queued" }),
      crash_report_close: () => Promise.reject("gone"),
      ...overrides,
    });

  it("shows the summary from the last of two events and every text as text", async () => {
    await preview();
    const rows = [...root!.querySelectorAll(".crash-summary-row")].map((r) => [r.querySelector("dt")!.textContent, r.querySelector("dd")!.textContent]);
    expect(rows).toEqual([
      ["What happened", "Closed unexpectedly"],
      ["Unexpected closes", "2"],
      ["App version", "1.4.0"],
      ["System", "Debian 12, x86_64"],
      ["Computer", "16 GB"],
      ["Time since launch", "1 h 0 min"],
      ["Report ID", "K7Q2"],
      ["What you were doing", "dictating into a <b>form</b>"],
    ]);
    expect(root!.querySelector(".crash-panic-message")?.textContent).toBe("<b>index out of range</b>");
    expect(root!.textContent).toContain("f, g and 3 more");
    expect(root!.querySelector(".crash-log summary")?.textContent).toBe("Show the last 2 log lines");
    expect(root!.querySelector(".crash-file pre")?.textContent).toBe(JSON.stringify(REPORT));
    expect(root!.querySelector("b, i")).toBeNull();
  });

  it("without a panic or log lines says so", async () => {
    const report = { report_id: "r", events: [{ uptime_s: 75 }], memory_gb: 0, mac_model: "" };
    await preview({ crash_report_preview: () => ({ payload: JSON.stringify(report), short_id: "X" }) });
    expect(root!.textContent).toContain("No error message was recorded.");
    expect(root!.textContent).toContain("No app log lines were recorded.");
    expect(root!.textContent).toContain("at least 1 min 15 s");
  });

  it.each<[string, MockCommand]>([
    ["null", () => null],
    ["a failure", () => Promise.reject("io")],
    ["a payload that is not JSON", () => ({ payload: "nope", short_id: "X" })],
  ])("%s shows only the missing line", async (_name, body) => {
    await preview({ crash_report_preview: body });
    expect(root!.textContent).toBe("This report is no longer available.");
  });

  it("a not_allowed send keeps Send enabled with its text", async () => {
    await preview({ crash_report_send: () => Promise.reject("not_allowed") });
    act(() => button("Send").click());
    await settle();
    expect(root!.querySelector("[role=alert]")?.textContent).toBe("The report was not sent. It is kept on your computer.");
    expect(button("Send").disabled).toBe(false);
  });

  it.each<[string, unknown, string[]]>([
    ["queued", { outcome: "queued" }, ["The report will be sent later.", "It is kept on your computer and sent when Brindor opens again."]],
    ["sent", { outcome: "sent", code: "AB12-CD34" }, ["Report sent.", "Reference code: AB12-CD34"]],
  ])("a %s report shows its status and Done closes, its failure ignored", async (_name, reply, lines) => {
    await preview({ crash_report_send: () => reply });
    act(() => button("Send").click());
    await settle();
    for (const line of lines) expect(root!.querySelector(".crash-status")?.textContent).toContain(line);
    expect(button("Send")).toBeUndefined();
    act(() => button("Done").click());
    await settle();
    expect(sent("crash_report_close")).toHaveLength(1);
    expect(root!.querySelector("[role=alert]")).toBeNull();
  });
});
