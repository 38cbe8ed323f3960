import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createMockBridge, setBridge, type MockBridge, type MockCommand } from "../src/bridge";
import { HelpTab, type HelpTabProps } from "../src/views/manage/help/HelpTab";
import { SUPPORT_EMAIL } from "../src/views/manage/help/help_copy";

// Microtasks only, so it works under fake timers too.
async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

describe("the Help tab", () => {
  let root: HTMLElement;
  let mock: MockBridge;
  let warn: ReturnType<typeof vi.spyOn>;
  let props: HelpTabProps;

  beforeEach(() => {
    root = document.createElement("div");
    document.body.appendChild(root);
    warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridge(null);
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  async function draw(commands: Record<string, MockCommand> = {}, over: Partial<HelpTabProps> = {}) {
    mock = createMockBridge({
      feedback_discard_audio: () => null,
      feedback_discard_files: () => null,
      feedback_record_start: () => null,
      feedback_record_stop: () => ({ text: "spoken words" }),
      feedback_record_cancel: () => null,
      feedback_gather_diagnostics: () => "/reports/diag.zip",
      send_report: () => ({ saved: true }),
      copy_text: () => null,
      ...commands,
    });
    setBridge(mock);
    props = { active: true, reportFocus: 0, reportStart: null, showTab: vi.fn(), openSettings: vi.fn(), ...over };
    await act(() => render(<HelpTab {...props} />, root));
    await settle();
  }
  const redraw = async (over: Partial<HelpTabProps>) => {
    props = { ...props, ...over };
    await act(() => render(<HelpTab {...props} />, root));
    await settle();
  };

  const button = (text: string) => {
    const found = [...root.querySelectorAll("button")].find((b) => b.textContent?.trim() === text || b.getAttribute("aria-label") === text);
    expect(found, text).toBeDefined();
    return found as HTMLButtonElement;
  };
  const press = async (text: string) => {
    await act(() => button(text).click());
    await settle();
  };
  const type = async (text: string) => {
    const box = root.querySelector("textarea") as HTMLTextAreaElement;
    box.value = text;
    await act(() => {
      box.dispatchEvent(new Event("input", { bubbles: true }));
    });
  };
  const calls = (command: string) => mock.calls.filter((c) => c.command === command);
  const says = (text: string) => expect(root.textContent).toContain(text);

  it("sends a written bug report and copies its code", async () => {
    await draw({ send_report: () => ({ code: "AB12-CD34" }) });
    expect(calls("feedback_discard_audio")).toHaveLength(1);
    await press("Send feedback");
    await press("Something is not working");
    says("Things worth saying");
    expect(button("Send").disabled).toBe(true);
    await type("  the paste failed  ");
    await press("Send");
    expect(calls("send_report")[0].args).toEqual({ request: { kind: "bug", text: "the paste failed", diagnosticsPath: null, audioPath: null } });
    says("Feedback sent.");
    says(`To follow up, email ${SUPPORT_EMAIL} with this code.`);
    expect(calls("feedback_discard_files")[0].args).toEqual({ paths: [] });
    expect(calls("feedback_discard_audio")).toHaveLength(2);
    await press("Copy");
    expect(calls("copy_text")[0].args).toEqual({ text: "AB12-CD34" });
    expect(button("Copied")).toBeDefined();
  });

  it("sends a spoken idea with diagnostics and ends saved", async () => {
    await draw();
    await press("Send feedback");
    await press("An idea or comment");
    await press("Record your feedback");
    expect(button("Stop recording").textContent).toBe("Stop 0:00");
    await press("Stop recording");
    expect((root.querySelector("textarea") as HTMLTextAreaElement).value).toBe("spoken words");
    expect(button("Record your feedback").textContent).toBe("Record more");
    await act(() => (root.querySelector('input[role="switch"]') as HTMLInputElement).click());
    await press("Send");
    expect(calls("send_report")[0].args.request).toMatchObject({ kind: "idea", text: "spoken words", diagnosticsPath: "/reports/diag.zip" });
    expect(calls("feedback_discard_files")[0].args).toEqual({ paths: ["/reports/diag.zip"] });
    says("Feedback saved.");
    await press("Send more feedback");
    says("What do you want to tell us?");
  });

  it("keeps the text when the send fails and removes the bundle", async () => {
    await draw({ send_report: () => Promise.reject({ kind: "network" }) });
    await press("Send feedback");
    await press("Something is not working");
    await type("words");
    await act(() => (root.querySelector('input[role="switch"]') as HTMLInputElement).click());
    await press("Send");
    says("The feedback did not send. Your text is still here.");
    expect((root.querySelector("textarea") as HTMLTextAreaElement).value).toBe("words");
    expect(calls("feedback_discard_files")[0].args).toEqual({ paths: ["/reports/diag.zip"] });
    expect(warn.mock.calls.some((c) => c[0] === "send_report:")).toBe(true);
  });

  it("offers to send without diagnostics when they cannot be gathered", async () => {
    await draw({ feedback_gather_diagnostics: () => Promise.reject("zip failed"), send_report: () => ({ code: "AB12-CD34" }) });
    await press("Send feedback");
    await press("Something is not working");
    await type("words");
    await act(() => (root.querySelector('input[role="switch"]') as HTMLInputElement).click());
    await press("Send");
    says("Diagnostics could not be gathered. Send without them, or try again.");
    expect(calls("send_report")).toHaveLength(0);
    await press("Send without diagnostics");
    expect(calls("feedback_gather_diagnostics")).toHaveLength(1);
    expect(calls("send_report")[0].args.request).toMatchObject({ diagnosticsPath: null });
    says("Feedback sent.");
  });

  it.each([
    [() => Promise.reject("no mic"), null, "Recording did not start. You can type in the box below instead."],
    [() => null, () => ({ text: "  " }), "No audio was recorded. Record again, or type in the box below."],
    [() => null, () => Promise.reject({ kind: "transcribe" }), "Your recording could not be turned into text. Type in the box below instead."],
  ])("shows the record error %#", async (start, stop, text) => {
    await draw({ feedback_record_start: start, ...(stop ? { feedback_record_stop: stop } : {}) });
    await press("Send feedback");
    await press("An idea or comment");
    await press("Record your feedback");
    if (stop) await press("Stop recording");
    says(text);
  });

  it("stops a take by itself at 120 seconds, with the clock running", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    await draw();
    await press("Send feedback");
    await press("An idea or comment");
    await press("Record your feedback");
    await act(() => {
      vi.advanceTimersByTime(61_000);
    });
    expect(button("Stop recording").textContent).toBe("Stop 1:01");
    expect(calls("feedback_record_stop")).toHaveLength(0);
    await act(() => {
      vi.advanceTimersByTime(59_000);
    });
    await settle();
    expect(calls("feedback_record_stop")).toHaveLength(1);
    expect((root.querySelector("textarea") as HTMLTextAreaElement).value).toBe("spoken words");
  });

  it("stops a take when the tab is left, keeping its words", async () => {
    await draw();
    await press("Send feedback");
    await press("An idea or comment");
    await press("Record your feedback");
    await redraw({ active: false });
    expect(calls("feedback_record_stop")).toHaveLength(1);
    expect((root.querySelector("textarea") as HTMLTextAreaElement).value).toBe("spoken words");
  });

  it("seeds a report request once and focuses the box", async () => {
    await draw();
    const seed = "Model request (Brindor 1.0): ";
    await redraw({ reportFocus: 1, reportStart: seed });
    const box = root.querySelector("textarea") as HTMLTextAreaElement;
    expect(box.value).toBe(seed);
    expect(document.activeElement).toBe(box);
    expect(button("Send").disabled).toBe(true);
    await redraw({ reportFocus: 2, reportStart: seed });
    expect(box.value).toBe(seed);
  });

  it("closes only the open problem on Escape, then the feedback card", async () => {
    await draw();
    await press("Send feedback");
    await press("Nothing happens when I press the hotkey");
    expect(root.querySelector(".help-feedback-form")).toBeNull();
    await press("Send feedback");
    await press("Something else");
    says(SUPPORT_EMAIL);
    const escape = () => act(() => {
      root.querySelector(".help")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    await escape();
    expect(root.querySelector(".help-steps")).toBeNull();
    expect(document.activeElement?.textContent).toBe("Something else");
    await press("Send feedback");
    await escape();
    expect(root.querySelector(".help-feedback-form")).toBeNull();
    expect(document.activeElement?.textContent).toBe("Send feedback");
  });

  it("shows step failures under their step and runs the other steps", async () => {
    await draw({
      restart_inference: () => Promise.reject("down"),
      "plugin:process|restart": () => Promise.reject("no"),
    });
    await press("Nothing happens when I press the hotkey");
    await press("Restart Dictation");
    expect(root.querySelector(".help-step-error")?.textContent).toBe("Dictation could not restart. Try again.");
    await press("Open Settings");
    expect(props.openSettings).toHaveBeenCalledWith("shortcuts");
    await press("Brindor asked for a permission again");
    await press("Relaunch Brindor");
    expect([...root.querySelectorAll(".help-step-error")].map((e) => e.textContent)).toEqual([
      "Brindor could not relaunch itself. Choose Quit from the Brindor icon in the panel's tray, then open Brindor again.",
    ]);
    await press("The dictation model will not download");
    await press("Open Models");
    expect(props.showTab).toHaveBeenCalledWith("models");
  });

  it("lists the notices by package, each licence in pieces with working links, markup as text", async () => {
    const lines = Array.from({ length: 1000 }, (_, i) => (i === 500 ? "see https://example.org/lib." : `<b>line ${i}</b>`));
    const text = ["# Third-Party Notices", "", "Brindor is built with these.", "", "## zlib 1.2 (Debian package)", "", "```text",
      ...lines, "```", "", "## libfoo 2 (Debian package)", "", "```text", "short licence", "```"].join("\n");
    await draw({ third_party_notices: () => text, open_external_url: () => null });
    await press("Third-party notices");
    expect(root.querySelector(".help-notice-intro")?.textContent).toBe("Brindor is built with these.");
    expect([...root.querySelectorAll(".help-notice-list > li .help-notice-name")].map((n) => n.textContent)).toEqual([
      "zlib 1.2 (Debian package)",
      "libfoo 2 (Debian package)",
    ]);
    expect(root.querySelector(".help-notices")?.textContent).not.toMatch(/##|```/);
    expect(root.querySelectorAll(".help-notice-piece")).toHaveLength(6);
    expect(root.querySelectorAll(".help-notice-list > li")[1].querySelector(".help-notice-piece")?.textContent).toBe("short licence");
    expect(root.querySelector(".help-notices b")).toBeNull();
    says("<b>line 999</b>");
    await act(() => (root.querySelector(".help-notices a") as HTMLAnchorElement).click());
    expect(calls("open_external_url")[0].args).toEqual({ url: "https://example.org/lib" });
    await press("Third-party notices");
    await press("Third-party notices");
    expect(calls("third_party_notices")).toHaveLength(1);
  });

  it("leaves the notices empty when they fail", async () => {
    await draw({ third_party_notices: () => Promise.reject("gone") });
    await press("Third-party notices");
    expect(root.querySelector(".help-notices")).toBeNull();
    expect(warn.mock.calls.some((c) => String(c[0]).startsWith("third_party_notices"))).toBe(true);
  });
});
