import { describe, expect, it, vi, afterEach } from "vitest";

import { createMockBridge, setBridge } from "../src/bridge";
import { INITIAL_FORM, canSend, clockText, reduceForm, type FeedbackForm, type FormAction } from "../src/views/manage/help/feedback_form";
import { linkParts, noticeEntry, noticeSections, sectionPieces } from "../src/views/manage/help/notices";
import { readSendReply, reportError, sendReport } from "../src/views/manage/help/send_report";

const run = (actions: FormAction[], from: FeedbackForm = INITIAL_FORM) => actions.reduce(reduceForm, from);

describe("the reply of send_report", () => {
  it.each([
    [{ code: "AB12-CD34" }, { kind: "delivered", code: "AB12-CD34" }],
    [{ code: "0Z9Y-XWVT" }, { kind: "delivered", code: "0Z9Y-XWVT" }],
    [{ code: "AB1I-CD34" }, { kind: "failed", error: { kind: "server" } }],
    [{ code: "AB1L-CD34" }, { kind: "failed", error: { kind: "server" } }],
    [{ code: "AB1O-CD34" }, { kind: "failed", error: { kind: "server" } }],
    [{ code: "AB1U-CD34" }, { kind: "failed", error: { kind: "server" } }],
    [{ code: "AB12CD34" }, { kind: "failed", error: { kind: "server" } }],
    [{ code: "ab12-cd34" }, { kind: "failed", error: { kind: "server" } }],
    [{ saved: true, code: "AB12-CD34" }, { kind: "saved" }],
    [{ saved: "true" }, { kind: "failed", error: { kind: "server" } }],
    [null, { kind: "failed", error: { kind: "server" } }],
  ])("%j reads as %j", (reply, result) => {
    expect(readSendReply(reply)).toEqual(result);
  });

  it.each([
    ["a text", { kind: "server" }],
    [{ kind: 3 }, { kind: "server" }],
    [{ kind: "network" }, { kind: "network" }],
    [{ kind: "too_large", part: "diagnostics" }, { kind: "too_large", part: "diagnostics" }],
    [{ kind: "attachment", part: "zip" }, { kind: "attachment", part: "body" }],
    [{ kind: "rate_limited", retry_after_seconds: 30 }, { kind: "rate_limited", retry_after_seconds: 30 }],
    [{ kind: "rate_limited", retry_after_seconds: 1.5 }, { kind: "rate_limited", retry_after_seconds: null }],
    [{ kind: "rate_limited", retry_after_seconds: -1 }, { kind: "rate_limited", retry_after_seconds: null }],
    [{ kind: "teapot" }, { kind: "server" }],
  ])("the rejection %j is %j", (error, normal) => {
    expect(reportError(error)).toEqual(normal);
  });

  afterEach(() => {
    setBridge(null);
    vi.restoreAllMocks();
  });

  it("sends the request under its argument name and logs a rejection", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const mock = createMockBridge({ send_report: () => Promise.reject({ kind: "network" }) });
    setBridge(mock);
    const request = { kind: "bug" as const, text: "t", diagnosticsPath: null, audioPath: null };
    expect(await sendReport(request)).toEqual({ kind: "failed", error: { kind: "network" } });
    expect(mock.calls).toEqual([{ command: "send_report", args: { request } }]);
    expect(warn.mock.calls[0][0]).toBe("send_report:");
  });
});

describe("the feedback form", () => {
  const seed = "Model request (Brindor 1.0, 16 GB): ";

  it("does not add a seed already present, and cannot send only the seed", () => {
    const seeded = run([{ type: "seed", line: seed }]);
    expect(seeded).toMatchObject({ screen: "write", path: "idea", text: seed, startLine: seed });
    expect(canSend(seeded)).toBe(false);
    expect(run([{ type: "seed", line: seed }], seeded).text).toBe(seed);
    expect(canSend(run([{ type: "text", text: `${seed}qwen please` }], seeded))).toBe(true);
  });

  it("seeds under the chosen kind after existing text, and starts a done form over as an idea", () => {
    const written = run([{ type: "choose", path: "bug" }, { type: "text", text: "it broke  " }]);
    expect(run([{ type: "seed", line: seed }], written)).toMatchObject({ path: "bug", text: `it broke\n\n${seed}` });
    const sent = run([{ type: "phase", phase: { name: "sent", code: "AB12-CD34" } }], written);
    expect(run([{ type: "seed", line: seed }], sent)).toMatchObject({ path: "idea", text: seed, phase: { name: "editing" } });
    const sending = run([{ type: "phase", phase: { name: "sending" } }], written);
    expect(run([{ type: "seed", line: seed }], sending)).toBe(sending);
  });

  it("keeps the text on an empty take and names the error", () => {
    const form = run([
      { type: "choose", path: "bug" },
      { type: "text", text: "typed" },
      { type: "recordStarting" },
      { type: "recordStarted", at: 0 },
      { type: "transcribing" },
      { type: "transcribed", text: "   " },
    ]);
    expect(form).toMatchObject({ text: "typed", recordError: "empty", recorder: { state: "idle" } });
  });

  it("appends a spoken take after a space", () => {
    const form = run([
      { type: "choose", path: "idea" },
      { type: "text", text: "first  " },
      { type: "recordStarting" },
      { type: "recordStarted", at: 0 },
      { type: "transcribing" },
      { type: "transcribed", text: " then spoken " },
    ]);
    expect(form.text).toBe("first then spoken");
    expect(form.recordError).toBeNull();
  });

  it("drops diagnostics when switching from bug to idea, and keeps them off choosing bug again", () => {
    const bug = run([{ type: "choose", path: "bug" }, { type: "diagnostics", on: true }]);
    expect(bug.includeDiagnostics).toBe(true);
    expect(run([{ type: "choose", path: "bug" }], bug).includeDiagnostics).toBe(true);
    const idea = run([{ type: "back" }, { type: "choose", path: "idea" }], bug);
    expect(idea.includeDiagnostics).toBe(false);
    expect(run([{ type: "back" }, { type: "choose", path: "bug" }], idea).includeDiagnostics).toBe(false);
  });

  it("cannot send while recording, nor go back", () => {
    const form = run([{ type: "choose", path: "bug" }, { type: "text", text: "x" }, { type: "recordStarting" }]);
    expect(canSend(form)).toBe(false);
    expect(run([{ type: "back" }], form).screen).toBe("write");
  });

  it.each([
    [0, "0:00"],
    [999, "0:00"],
    [61_500, "1:01"],
    [120_000, "2:00"],
  ])("the clock at %d ms reads %s", (ms, text) => {
    expect(clockText(ms)).toBe(text);
  });
});

describe("notices", () => {
  it("cuts sections at headings and long sections into pieces of 200 lines", () => {
    const long = Array.from({ length: 1000 }, (_, i) => `line ${i}`);
    const text = ["intro", "# one", "a", "###### six", ...long, "####### not a heading", "#no space"].join("\n");
    const sections = noticeSections(text);
    expect(sections.map((s) => s[0])).toEqual(["intro", "# one", "###### six"]);
    const pieces = sectionPieces(sections[2]);
    expect(pieces).toHaveLength(6);
    expect(pieces[0].split("\n")).toHaveLength(200);
    expect(sectionPieces(Array.from({ length: 400 }, () => "x"))).toHaveLength(1);
  });

  it("keeps a licence's own # lines inside its fence and gives each package its name", () => {
    const text = ["# Third-Party Notices", "", "Opening.", "", "## libgcc 12 (Debian package)", "", "```text",
      "# Copyright (C) 2014 FSF", "## not a heading either", "```", "## zlib 1", "```text", "zlib licence", "```"].join("\n");
    const entries = noticeSections(text).map(noticeEntry);
    expect(entries.map((e) => [e.level, e.title])).toEqual([[1, "Third-Party Notices"], [2, "libgcc 12 (Debian package)"], [2, "zlib 1"]]);
    expect(entries[0].body).toEqual(["Opening."]);
    expect(entries[1].body).toEqual(["# Copyright (C) 2014 FSF", "## not a heading either"]);
    expect(entries[2].body).toEqual(["zlib licence"]);
  });

  it.each([
    ["see https://a.example/x.", [{ text: "see " }, { url: "https://a.example/x" }, { text: "." }]],
    ["(https://a.example/y) and <https://b.example>", [{ text: "(" }, { url: "https://a.example/y" }, { text: ") and <" }, { url: "https://b.example" }, { text: ">" }]],
    ["[https://c.example/p?q=1]`", [{ text: "[" }, { url: "https://c.example/p?q=1" }, { text: "]`" }]],
    ["http://plain.example stays text", [{ text: "http://plain.example stays text" }]],
  ])("finds the links of %j", (text, parts) => {
    expect(linkParts(text)).toEqual(parts);
  });
});
