import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";

import { createMockBridge, setBridge, type MockBridge, type MockCommand } from "../src/bridge";
import { SnippetsTab } from "../src/views/manage/snippets/SnippetsTab";
import { usePage } from "./support/page";

const NOT_SAVED = "Your snippet was not saved.";
const UPDATING = "Dictation is updating with your changes. This takes a few seconds.";

const s = (id: string, trigger: string, expansion = `${trigger} text`, over: Record<string, unknown> = {}) => ({
  id,
  trigger,
  expansion,
  label: "",
  addedAt: null,
  rank: Number(id.replace(/\D/g, "")) || 0,
  ...over,
});

describe("the Snippets tab", () => {
  const page = usePage({ fake: ["setTimeout", "clearTimeout"], quietWarnings: true });
  const { settle } = page;
  let mock: MockBridge;

  async function draw(snippets: unknown[] | null, commands: Record<string, MockCommand> = {}) {
    mock = createMockBridge({
      seed_snippets: () => false,
      dict_snippet_list: () => (snippets ? { readOnly: false, snippets } : { nope: 1 }),
      ...commands,
    });
    setBridge(mock);
    await act(() => render(<SnippetsTab active />, page.root));
    await settle();
  }

  const $ = (selector: string) => page.root.querySelector(selector) as HTMLElement | null;
  const all = (selector: string) => [...page.root.querySelectorAll(selector)] as HTMLElement[];
  const calls = (command: string) => mock.calls.filter((c) => c.command === command);
  const phrases = () => all(".list-row-main").map((e) => e.textContent);
  const note = () => $(".dict-note")?.textContent ?? null;
  const row = (phrase: string) => all(".list-row").find((r) => r.querySelector(".list-row-main")?.textContent === phrase) ?? null;

  async function type(field: Element | null, text: string) {
    expect(field).not.toBeNull();
    await act(() => {
      (field as HTMLInputElement).value = text;
      field!.dispatchEvent(new Event("input", { bubbles: true }));
    });
  }
  async function key(target: Element, name: string, extra: KeyboardEventInit = {}) {
    await act(() => {
      target.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true, ...extra }));
    });
    await settle();
  }
  async function click(el: Element | null) {
    expect(el).not.toBeNull();
    await act(() => (el as HTMLElement).click());
    await settle();
  }

  it("seeds the starter snippets with empty labels, then loads; once per mount", async () => {
    await draw([], { seed_snippets: () => true });
    const seeds = calls("seed_snippets")[0].args.seeds as { trigger: string; expansion: string; label: string }[];
    expect(seeds.map((x) => x.trigger)).toEqual(["explain like I'm in kindergarten", "reply politely declining"]);
    expect(seeds.every((x) => x.label === "" && x.expansion.length > 50)).toBe(true);
    expect(mock.calls.map((c) => c.command)).toEqual(["seed_snippets", "dict_snippet_list"]);
    expect(note()).toBe(UPDATING);
    await act(() => render(<SnippetsTab active={false} />, page.root));
    expect(note()).toBeNull();
    await act(() => render(<SnippetsTab active />, page.root));
    await settle();
    expect(calls("seed_snippets")).toHaveLength(1);
    expect(calls("dict_snippet_list")).toHaveLength(2);
  });

  it("shows no updating note when seeding answers false or after the tab was hidden", async () => {
    await draw([]);
    expect(note()).toBeNull();
    render(null, page.root);
    let answer: (wrote: boolean) => void = () => {};
    await draw([], { seed_snippets: () => new Promise<boolean>((resolve) => (answer = resolve)) });
    await act(() => render(<SnippetsTab active={false} />, page.root));
    await act(() => answer(true));
    await settle();
    await act(() => render(<SnippetsTab active />, page.root));
    await settle();
    expect(note()).toBeNull();
  });

  it("loads after a failed seeding; an invalid first list is an empty list, a failed later one keeps it", async () => {
    await draw(null, { seed_snippets: () => Promise.reject("dictionary: the database could not be opened; read-only") });
    expect($(".snippets-tab")?.getAttribute("aria-busy")).toBe("false");
    expect($(".snip-empty")?.textContent).toBe(
      "No snippets yet. Add a phrase and the text Brindor should insert for it.Tip: a good snippet is often an address, a prompt you keep giving AI, or a template.",
    );
    render(null, page.root);
    await draw([s("s1", "hi")]);
    expect(phrases()).toEqual(["hi"]);
    mock = createMockBridge({ dict_snippet_list: () => Promise.reject("gone") });
    setBridge(mock);
    await act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    await settle();
    expect(calls("dict_snippet_list")).toHaveLength(1);
    expect(phrases()).toEqual(["hi"]);
  });

  it("is an empty busy container before the first load", async () => {
    mock = createMockBridge({ seed_snippets: () => new Promise(() => {}) });
    setBridge(mock);
    await act(() => render(<SnippetsTab active />, page.root));
    expect($(".snippets-tab")?.getAttribute("aria-busy")).toBe("true");
    expect($(".snippets-tab")?.children.length).toBe(0);
  });

  it("searches phrase, text and label; a label-only match marks nothing; no match names the query", async () => {
    await draw([s("s1", "address", "12 Main St"), s("s2", "sig", "Best, Al", { label: "work" })]);
    await click($(".search-box-icon"));
    await type($(".search-box input"), " WORK ");
    expect(phrases()).toEqual(["sig"]);
    expect($(".list-row mark")).toBeNull();
    await type($(".search-box input"), "main");
    expect($(".list-row-detail mark")?.textContent).toBe("Main");
    await type($(".search-box input"), "zzz ");
    expect($(".snip-empty")?.textContent).toBe("No snippets match “zzz”.");
  });

  it("a duplicate phrase shows the alert and disables saving", async () => {
    await draw([s("s1", "hello world")]);
    await click($(".snip-add"));
    await type($(".snip-phrase"), "Hello, world!");
    await type($(".snip-text"), "Hi");
    expect($(".snip-alert")?.textContent).toBe("You already have a snippet for this phrase.");
    expect(($(".snip-save") as HTMLButtonElement).disabled).toBe(true);
    await type($(".snip-phrase"), "?!");
    expect($(".snip-alert")).toBeNull();
    expect(($(".snip-save") as HTMLButtonElement).disabled).toBe(true);
    await type($(".snip-phrase"), "hello there");
    expect(($(".snip-save") as HTMLButtonElement).disabled).toBe(false);
  });

  it("10,001 characters ask Save anyway; Go back returns to the text; an unchanged long text does not ask", async () => {
    const long = "y".repeat(10_001);
    await draw([s("s1", "doc", long)], { dict_add_snippet: ({ s: body }) => ({ outcome: "added", snippet: { id: "s9", ...(body as object) } }) });
    await click($(".snip-add"));
    await type($(".snip-phrase"), " new doc ");
    await type($(".snip-text"), long);
    await key($(".snip-text")!, "Enter", { ctrlKey: true });
    expect($(".snip-warning p")?.textContent).toBe("This snippet is very long. Check that you did not paste a whole document by accident.");
    expect(document.activeElement).toBe($(".snip-go-back"));
    await key($(".snip-editor")!, "Escape");
    expect($(".snip-warning")).toBeNull();
    expect(document.activeElement).toBe($(".snip-text"));
    await click($(".snip-save"));
    await click($(".snip-save-anyway"));
    expect(calls("dict_add_snippet")[0].args).toEqual({ s: { trigger: "new doc", expansion: long, label: "" } });
    expect(phrases()[0]).toBe("new doc");
    expect(note()).toBe(UPDATING);

    await click(row("doc"));
    await type($(".snip-phrase"), "doc two");
    await click($(".snip-save"));
    expect($(".snip-warning")).toBeNull();
    expect(calls("dict_save_snippet")).toHaveLength(1);
  });

  it("an edit without changes closes without a call; a saved answer replaces the row, carrying the label", async () => {
    await draw([s("s1", "sig", "Best", { label: "work" })], {
      dict_save_snippet: ({ id, s: body }) => ({ outcome: "saved", snippet: { id, ...(body as object) } }),
    });
    await key(row("sig")!, "Enter");
    await type($(".snip-phrase"), " sig ");
    await click($(".snip-save"));
    expect($(".snip-editor")).toBeNull();
    expect(calls("dict_save_snippet")).toHaveLength(0);
    await click(row("sig"));
    await type($(".snip-text"), "Cheers");
    await key($(".snip-text")!, "Enter", { metaKey: true });
    expect(calls("dict_save_snippet")[0].args).toEqual({ id: "s1", s: { trigger: "sig", expansion: "Cheers", label: "work" } });
    expect($(".list-row-detail")?.textContent).toBe("Cheers");
  });

  it.each([
    ["duplicate", () => ({ outcome: "duplicate", id: "s2" })],
    ["a rejection", () => Promise.reject("dictionary: the database could not be opened; read-only")],
  ])("a save answered with %s shows the error and loads again", async (_what, answer) => {
    await draw([s("s1", "a")], { dict_add_snippet: answer as MockCommand });
    await click($(".snip-add"));
    await type($(".snip-phrase"), "b");
    await type($(".snip-text"), "bee");
    await click($(".snip-save"));
    expect(note()).toBe(NOT_SAVED);
    expect($(".dict-note")?.classList.contains("dict-note-error")).toBe(true);
    expect(calls("dict_snippet_list")).toHaveLength(2);
    expect(console.warn).toHaveBeenCalledWith("snippets: save failed", expect.anything());
  });

  it("moves the focus after a removal to the next row, else the one before, else Add a snippet", async () => {
    await draw([s("s1", "one"), s("s2", "two"), s("s3", "three")], { dict_remove_snippets: () => null });
    await key(row("two")!, "Delete");
    expect(document.activeElement).toBe(row("three"));
    await key(row("three")!, "Backspace");
    expect(document.activeElement).toBe(row("one"));
    await click(row("one")!.querySelector('[aria-label="Delete one"]'));
    expect(document.activeElement).toBe($(".snip-add"));
    expect($(".undo-toast-label")?.textContent).toBe("one deleted");
  });

  it("a failed removal puts back that snippet alone at its place, keeping rows saved meanwhile", async () => {
    let reject: (reason: unknown) => void = () => {};
    await draw([s("s1", "one"), s("s2", "two"), s("s3", "three")], {
      dict_remove_snippets: () => new Promise((_, no) => (reject = no)),
      dict_add_snippet: () => ({ outcome: "added", snippet: s("s4", "four", "x", { rank: 0 }) }),
    });
    await key(row("two")!, "Delete");
    await click($(".snip-add"));
    await type($(".snip-phrase"), "four");
    await type($(".snip-text"), "x");
    await click($(".snip-save"));
    expect(phrases()).toEqual(["four", "one", "three"]);
    await act(() => reject("locked"));
    await settle();
    expect(phrases()).toEqual(["four", "one", "two", "three"]);
    expect($(".undo-toast")).toBeNull();
    expect(note()).toBe(NOT_SAVED);
  });

  it("undo puts the returned rows at the top; a failed undo shows the error", async () => {
    let fail = false;
    await draw([s("s1", "one"), s("s2", "two")], {
      dict_remove_snippets: () => null,
      dict_unremove_snippets: () => (fail ? Promise.reject("no") : [s("s2", "two")]),
    });
    await key(row("two")!, "Delete");
    await click($(".undo-toast-button"));
    expect(calls("dict_unremove_snippets")[0].args).toEqual({ ids: ["s2"] });
    expect(phrases()).toEqual(["one", "two"]);
    fail = true;
    await key(row("one")!, "Delete");
    await click($(".undo-toast-button"));
    expect(note()).toBe(NOT_SAVED);
    expect(console.warn).toHaveBeenCalledWith("snippets: undo failed", "no");
    await settle(6000);
    expect(note()).toBeNull();
  });

  it("shows a blank text as the placeholder and markup as literal text", async () => {
    const markup = "<img src=x onerror=alert(1)>";
    await draw([s("s1", markup, markup), s("s2", "blank", "  ")]);
    expect(page.root.querySelector("img")).toBeNull();
    expect(phrases()).toContain(markup);
    expect(row("blank")?.querySelector(".snip-placeholder")?.textContent).toBe("The text Brindor inserts");
  });

  it("folds the search box when emptied and on Escape; Command-F opens it", async () => {
    await draw([s("s1", "one")]);
    await key(window as unknown as Element, "f", { ctrlKey: true });
    expect(document.activeElement).toBe($(".search-box input"));
    await type($(".search-box input"), "o");
    await type($(".search-box input"), "");
    await settle(200);
    expect($(".search-box input")).toBeNull();
    expect(document.activeElement).toBe($(".search-box-icon"));
    await click($(".search-box-icon"));
    await type($(".search-box input"), "zz");
    await key($(".search-box input")!, "Escape");
    await settle(200);
    expect($(".search-box input")).toBeNull();
    expect(phrases()).toEqual(["one"]);
  });
});
