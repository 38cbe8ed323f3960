import { render } from "preact";
import { useState } from "preact/hooks";
import { act } from "preact/test-utils";
import { describe, expect, it, vi } from "vitest";

import { createMockBridge, setBridge, type MockBridge, type MockCommand } from "../src/bridge";
import type { MeetingPageProps } from "../src/views/manage/meetings/shared";
import { usePage } from "./support/page";

// The tab's side of a delete asked from the meeting page, with a page that
// only asks and shows the text it gets back.
vi.mock("../src/views/manage/meetings/page/MeetingPage", () => ({
  MeetingPage: ({ id, requestDelete }: MeetingPageProps) => {
    const [text, setText] = useState<string | null>(null);
    return (
      <div class="stub-page" data-id={id}>
        <button type="button" class="stub-delete" onClick={() => void requestDelete(id, `Title ${id}`).then(setText)}>
          Delete page
        </button>
        {text && <p class="stub-text">{text}</p>}
      </div>
    );
  },
}));

const { MeetingsTab } = await import("../src/views/manage/meetings/MeetingsTab");

const row = (id: string) => ({
  id,
  title: `Title ${id}`,
  created_at: new Date(2026, 11, 27, 9).toISOString(),
  duration_ms: 1,
  state: "stopped",
  ended_reason: null,
  source_kind: "in_person",
  transcript_state: "none",
  counts: { bookmarks: 0, speakers: 0 },
});

describe("deleting from the meeting page", () => {
  const page = usePage({ fake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"], restoreMocks: false });
  const { settle } = page;
  let mock: MockBridge;

  const $ = (selector: string) => page.root.querySelector(selector) as HTMLElement | null;
  const click = async (el: Element | null) => {
    await act(() => {
      el!.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1 }));
    });
    await settle();
  };
  const dialogButton = (text: string) =>
    [...page.root.querySelectorAll("[role=dialog] button")].find((b) => b.textContent === text) as HTMLElement;

  async function openPage(commands: Record<string, MockCommand>) {
    mock = createMockBridge({ recordings_list: () => [row("a"), row("b")], recordings_live_state: () => null, ...commands });
    setBridge(mock);
    await act(() => render(<MeetingsTab active devBuild={false} />, page.root));
    await settle();
    await click(page.root.querySelector('.meeting-row-open[data-recording="a"]'));
    expect($(".stub-page")).not.toBeNull();
  }

  it("shows a failure's text in the page and keeps it open", async () => {
    await openPage({ recordings_delete: () => Promise.reject({ code: "busy", detail: "recording" }) });
    await click($(".stub-delete"));
    expect($("[role=dialog] p")?.textContent).toBe(
      "The recording and its transcript move to Recently deleted, where you can restore them",
    );
    await settle(400);
    await click(dialogButton("Delete"));
    expect($(".stub-text")?.textContent).toBe("Wait for this recording to finish, then delete it");
    expect($(".stub-page")).not.toBeNull();
  });

  it("closes the page once deleted and puts the focus on the next row", async () => {
    await openPage({ recordings_delete: () => null });
    await click($(".stub-delete"));
    await settle(400);
    await click(dialogButton("Delete"));
    expect($(".stub-page")).toBeNull();
    expect(page.root.querySelectorAll(".meeting-row").length).toBe(1);
    expect(document.activeElement).toBe(page.root.querySelector('.meeting-row-open[data-recording="b"]'));
  });

  it("a cancelled confirmation leaves the page as it was", async () => {
    await openPage({ recordings_delete: () => null });
    await click($(".stub-delete"));
    await click(dialogButton("Cancel"));
    expect($("[role=dialog]")).toBeNull();
    expect($(".stub-page")).not.toBeNull();
    expect(mock.calls.some((c) => c.command === "recordings_delete")).toBe(false);
  });
});
