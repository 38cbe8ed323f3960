import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeEach, describe, expect, it } from "vitest";

import { createMockBridge, setBridge, type MockBridge, type MockCommand } from "../src/bridge";
import { DictionaryTab } from "../src/views/manage/dictionary/DictionaryTab";
import { usePage } from "./support/page";

const FAILURE = "Could not update your words. Try again.";
const UPDATING = "Dictation is updating with your changes. This takes a few seconds.";

function w(id: string, text: string, over: Record<string, unknown> = {}) {
  return { id, text, forms: [], off: false, addedAt: 1, latestAdd: 1, rank: 0, hasTakes: false, ...over };
}
const form = (id: string, text: string, written: string) => ({ id, text, written, source: "typed" });

describe("the Dictionary tab", () => {
  const page = usePage({ fake: ["setTimeout", "clearTimeout"], quietWarnings: true });
  const { settle } = page;
  let mock: MockBridge;

  beforeEach(() => {
    localStorage.clear();
  });

  const view = (active = true) => <DictionaryTab active={active} rivozuvShown={false} vocabNonce={0} devBuild={false} />;

  async function draw(words: unknown[] | null, commands: Record<string, MockCommand> = {}, readOnly = false) {
    mock = createMockBridge({
      dict_list: () => (words ? { readOnly, words, movedAt: null } : { readOnly }),
      seed_identity_vocab: () => false,
      ...commands,
    });
    setBridge(mock);
    await act(() => render(view(), page.root));
    await settle();
  }

  const $ = (selector: string) => page.root.querySelector(selector) as HTMLElement | null;
  const all = (selector: string) => [...page.root.querySelectorAll(selector)] as HTMLElement[];
  const calls = (command: string) => mock.calls.filter((c) => c.command === command);
  const writes = () => mock.calls.filter((c) => c.command !== "dict_list" && c.command !== "seed_identity_vocab");
  const onTexts = () => all(".dict-on .list-row-main").map((e) => e.textContent);
  const offTexts = () => all(".dict-off .list-row-main").map((e) => e.textContent);
  const note = () => $(".dict-note")?.textContent ?? null;
  const composer = () => $(".dict-composer-field") as HTMLInputElement;
  const hint = () => $(".dict-hints .dict-hint")?.textContent?.replace("Enter", "").trim();
  const row = (text: string) => all(".list-row").find((r) => r.querySelector(".list-row-main")?.textContent === text) ?? null;

  async function type(field: HTMLInputElement, text: string) {
    await act(() => {
      field.value = text;
      field.dispatchEvent(new Event("input", { bubbles: true }));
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

  it("is an empty busy container until a good list arrives, and keeps the list when a later one fails", async () => {
    await draw(null);
    expect($(".dictionary-tab")?.getAttribute("aria-busy")).toBe("true");
    expect($(".dictionary-tab")?.children.length).toBe(0);

    render(null, page.root);
    await draw([w("a", "Alpha")]);
    expect(onTexts()).toEqual(["Alpha"]);
    mock = createMockBridge({ dict_list: () => Promise.reject("db gone") });
    setBridge(mock);
    await act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    await settle();
    expect(calls("dict_list")).toHaveLength(1);
    expect(onTexts()).toEqual(["Alpha"]);
  });

  it.each([
    [[], "", "No words yet. Add a name or a term Brindor should spell your way."],
    [[w("a", "Alpha")], "zzz", "No match. Press Return to add."],
    [[w("a", "Alpha", { off: true })], "zzz", "No match. Press Return to add."],
    [[w("a", "Alpha")], "", null],
  ])("with %j and the search %j the empty text is %j", async (words, search, text) => {
    await draw(words);
    await type(composer(), search);
    expect($(".dict-empty")?.textContent ?? null).toBe(text);
  });

  it.each([
    [true, 2, UPDATING],
    [false, 1, null],
  ])("asks seed_identity_vocab once per mount; when it answers %j the list loads %i times and the note is %j", async (added, lists, shown) => {
    await draw([], { seed_identity_vocab: () => added });
    expect(calls("seed_identity_vocab")).toHaveLength(1);
    expect(calls("dict_list")).toHaveLength(lists);
    expect(note()).toBe(shown);
    await act(() => render(view(false), page.root));
    await act(() => render(view(true), page.root));
    await settle();
    expect(calls("seed_identity_vocab")).toHaveLength(1);
    expect(note()).toBeNull();
    await settle(6000);
  });

  it("shows no updating note when seeding answers after the tab was hidden", async () => {
    let answer: (added: boolean) => void = () => {};
    await draw([], { seed_identity_vocab: () => new Promise<boolean>((resolve) => (answer = resolve)) });
    await act(() => render(view(false), page.root));
    await act(() => answer(true));
    await settle();
    expect(calls("dict_list")).toHaveLength(2);
    await act(() => render(view(true), page.root));
    await settle();
    expect(note()).toBeNull();
  });

  it("reads Open for a heard form and opens that word on Return", async () => {
    await draw([w("k", "Kubernetes", { forms: [form("f1", "cube nets", "Kubernetes")] })], {
      dict_add_word: () => ({ outcome: "isForm", id: "k" }),
    });
    expect(hint()).toBe("Add");
    await type(composer(), "Cube Nets ");
    expect(hint()).toBe("Open");
    expect($(".dict-correct-to")).toBeNull();
    await key(composer(), "Enter");
    expect(calls("dict_add_word")[0].args).toEqual({ text: "Cube Nets" });
    expect($('[role="dialog"]')?.getAttribute("aria-label")).toBe("Edit word");
    expect(($(".dict-panel-word") as HTMLInputElement).value).toBe("Kubernetes");
    expect(row("Kubernetes")?.classList.contains("list-row-selected")).toBe(true);
  });

  it("reads Turn on for an off word; turnedOn brings it back highlighted for 4 s", async () => {
    await draw([w("a", "Alpha"), w("z", "Zed", { off: true })], {
      dict_add_word: () => ({ outcome: "turnedOn", word: w("z", "Zed", { latestAdd: 9 }) }),
    });
    await type(composer(), "zed");
    expect(hint()).toBe("Turn on");
    await key(composer(), "Enter");
    expect(onTexts()).toContain("Zed");
    expect(offTexts()).toEqual([]);
    expect(row("Zed")?.classList.contains("list-row-fresh")).toBe(true);
    expect(composer().value).toBe("");
    expect(note()).toBe(UPDATING);
    await settle(4000);
    expect(row("Zed")?.classList.contains("list-row-fresh")).toBe(false);
  });

  it("opens the owner of a taken heard form with the note under that form", async () => {
    await draw([w("b", "Bob", { forms: [form("f9", "bobby", "Bob")] })], {
      dict_add_correction: () => ({ outcome: "formTaken", wordId: "b", formId: "f9" }),
    });
    await type(composer(), "bobby");
    await key(composer(), "Enter", { ctrlKey: true });
    const field = $(".dict-correction-field") as HTMLInputElement;
    expect(field).not.toBeNull();
    await type(field, "Robert");
    await key(field, "Enter");
    expect(calls("dict_add_correction")[0].args).toEqual({ heard: "bobby", written: "Robert" });
    expect($(".dict-correction-field")).toBeNull();
    const note = $('.dict-panel-form[data-form-id="f9"] [role="alert"]');
    expect(note?.textContent).toBe("You typed it for Robert. Remove it here, then add it again.");
  });

  it("saving a word as another's text closes the panel and selects that word, opening Turned off", async () => {
    await draw([w("a", "Alpha"), w("b", "Beta", { off: true })], {
      dict_save_word: () => ({ outcome: "wordExists", id: "b" }),
    });
    expect($(".dict-off-header")?.textContent).toBe("Turned off (1)");
    expect(offTexts()).toEqual([]);
    await click(row("Alpha"));
    await type($(".dict-panel-word") as HTMLInputElement, "beta");
    await click($(".dict-panel-save"));
    expect(calls("dict_save_word")[0].args).toEqual({ id: "a", text: "beta", forms: [] });
    expect($('[role="dialog"]')).toBeNull();
    expect(offTexts()).toEqual(["Beta"]);
    expect(row("Beta")?.classList.contains("list-row-selected")).toBe(true);
    expect(localStorage.getItem("brindor.dictionaryOffOpen")).toBeNull();
  });

  it("notes a taken form on every form of the copy with that key, and keeps the panel", async () => {
    await draw([w("a", "Alpha"), w("b", "Beta")], { dict_save_word: () => ({ outcome: "formTaken", formText: "Bee", wordId: "b" }) });
    await click(row("Alpha"));
    await click($(".dict-panel-add-form-button"));
    const add = $(".dict-panel-add-form") as HTMLInputElement;
    await type(add, "bee ");
    await key(add, "Enter");
    await type($(".dict-panel-add-form") as HTMLInputElement, "BEE");
    await key($(".dict-panel-add-form")!, "Enter");
    expect(all(".dict-panel-form-text").map((e) => e.textContent)).toEqual(["bee"]);
    await click($(".dict-panel-save"));
    expect(calls("dict_save_word")[0].args).toEqual({ id: "a", text: "Alpha", forms: [{ id: null, text: "bee" }] });
    expect($(".dict-panel-form [role=alert]")?.textContent).toBe("Already a heard form of Beta.");
  });

  it("closes an unchanged panel without a call", async () => {
    await draw([w("a", "Alpha", { forms: [form("f", "alfa", "Alpha")] })]);
    await click(row("Alpha"));
    await type($(".dict-panel-word") as HTMLInputElement, " Alpha ");
    await click($(".dict-panel-save"));
    expect($('[role="dialog"]')).toBeNull();
    expect(writes()).toEqual([]);
  });

  it("undoes only the second of two removals within 5 s", async () => {
    await draw([w("a", "Alpha"), w("b", "Beta")], {
      dict_remove_words: () => null,
      dict_unremove_words: ({ ids }) => (ids as string[]).map((id) => w(id, id === "b" ? "Beta" : "Alpha")),
    });
    await click(row("Alpha")!.querySelector(".list-row-remove"));
    expect($(".undo-toast-label")?.textContent).toBe("Alpha deleted");
    await settle(2000);
    await click(row("Beta")!.querySelector('[aria-label="Delete Beta"]'));
    expect(onTexts()).toEqual([]);
    expect($(".undo-toast-label")?.textContent).toBe("Beta deleted");
    await click($(".undo-toast-button"));
    expect(calls("dict_unremove_words").map((c) => c.args)).toEqual([{ ids: ["b"] }]);
    expect(onTexts()).toEqual(["Beta"]);
    expect($(".undo-toast")).toBeNull();
  });

  it("the delete tip shows over its own row and goes with it, leaving none over the row that takes its place", async () => {
    await draw([w("a", "Alpha"), w("b", "Beta")], { dict_remove_words: () => null });
    const cross = row("Alpha")!.querySelector(".list-row-remove")!;
    await act(() => void cross.parentElement!.dispatchEvent(new PointerEvent("pointerenter")));
    expect([...page.root.querySelectorAll('[role="tooltip"]')].map((t) => t.textContent)).toEqual(["Delete Alpha"]);
    expect(cross.getAttribute("title")).toBeNull();
    await click(cross);
    expect(onTexts()).toEqual(["Beta"]);
    expect(page.root.querySelectorAll('[role="tooltip"]')).toHaveLength(0);
  });

  it("hides the toast after 5 s", async () => {
    await draw([w("a", "Alpha")], { dict_remove_words: () => null });
    await key(row("Alpha")!, "Delete");
    expect($(".undo-toast")).not.toBeNull();
    await settle(5000);
    expect($(".undo-toast")).toBeNull();
  });

  it("puts a row back when its removal fails, with the failure note for 6 s", async () => {
    await draw([w("a", "Alpha"), w("b", "Beta")], { dict_remove_words: () => Promise.reject("dictionary: locked") });
    await click(row("Alpha")!.querySelector(".list-row-remove"));
    expect(onTexts()).toEqual(["Alpha", "Beta"]);
    expect($(".undo-toast")).toBeNull();
    expect(note()).toBe(FAILURE);
    expect(console.warn).toHaveBeenCalledWith("dictionary: delete failed", "dictionary: locked");
    await settle(6000);
    expect(note()).toBeNull();
  });

  it("read-only: no remove or turn-on buttons, and every change shows the failure without a call", async () => {
    await draw([w("a", "Alpha"), w("b", "Beta", { off: true })], {}, true);
    await click($(".dict-off-header"));
    expect(page.root.querySelectorAll(".list-row-remove, .list-row-turn-on")).toHaveLength(0);
    await type(composer(), "Gamma");
    await key(composer(), "Enter");
    expect(note()).toBe(FAILURE);
    await key(composer(), "Enter", { metaKey: true });
    await type($(".dict-correction-field") as HTMLInputElement, "G");
    await key($(".dict-correction-field")!, "Enter");
    await type(composer(), "");
    await key(row("Alpha")!, "Delete");
    await click(row("Alpha"));
    await type($(".dict-panel-word") as HTMLInputElement, "Alpha2");
    await click($(".dict-panel-save"));
    await click($(".dict-panel-toggle"));
    expect(writes()).toEqual([]);
    expect(note()).toBe(FAILURE);
  });

  it("turning a word on through its link replaces the row; a reply without a row is a failure", async () => {
    let reply: unknown = w("b", "Beta", { off: false });
    await draw([w("b", "Beta", { off: true })], { dict_set_off: () => reply });
    await click($(".dict-off-header"));
    expect(localStorage.getItem("brindor.dictionaryOffOpen")).toBe("1");
    await click(row("Beta")!.querySelector('[aria-label="Turn on Beta"]'));
    expect(calls("dict_set_off")[0].args).toEqual({ id: "b", off: false });
    expect(onTexts()).toEqual(["Beta"]);
    expect(row("Beta")?.classList.contains("list-row-fresh")).toBe(true);

    reply = { ok: true };
    await click(row("Beta"));
    await click($(".dict-panel-toggle"));
    expect(calls("dict_set_off")[1].args).toEqual({ id: "b", off: true });
    expect(console.warn).toHaveBeenCalledWith("dictionary: set_off answered no row", { ok: true });
    expect(note()).toBe(FAILURE);
  });

  it("a search matching only off words shows them open without storing it; the header does nothing then", async () => {
    await draw([w("a", "Alpha"), w("b", "Beta", { off: true }), w("c", "Bet", { off: true })]);
    await type(composer(), "bet");
    expect(offTexts().sort()).toEqual(["Bet", "Beta"]);
    expect($(".dict-off-header")?.textContent).toBe("Turned off");
    await click($(".dict-off-header"));
    expect(offTexts()).toHaveLength(2);
    expect(localStorage.getItem("brindor.dictionaryOffOpen")).toBeNull();
    expect($(".dict-empty")).toBeNull();
    expect(all(".dict-off mark").map((m) => m.textContent)).toEqual(["Bet", "Bet"]);
  });

  it("marks the search in the text and in each heard form", async () => {
    await draw([w("a", "Nvidia", { forms: [form("1", "en vidia", "Nvidia"), form("2", "envy dia", "Nvidia")] })]);
    await type(composer(), "VID");
    expect($(".list-row-main mark")?.textContent).toBe("vid");
    expect($(".list-row-detail")?.textContent).toBe("heard as en vidia, envy dia");
    expect(all(".list-row-detail mark").map((m) => m.textContent)).toEqual(["vid"]);
  });

  it("shows markup in words and forms as literal text", async () => {
    const markup = "<img src=x onerror=alert(1)>";
    await draw([w("a", markup, { forms: [form("1", markup, markup)] })]);
    expect(page.root.querySelector("img")).toBeNull();
    expect($(".list-row-main")?.textContent).toBe(markup);
  });

  it("Command-F focuses and selects the composer while shown", async () => {
    await draw([w("a", "Alpha")]);
    await type(composer(), "alp");
    (document.body as HTMLElement).focus();
    await key(window as unknown as Element, "f", { ctrlKey: true });
    expect(document.activeElement).toBe(composer());
  });

  it("logs and notes a failed add; keeps the composer text", async () => {
    await draw([], { dict_add_word: () => ({ outcome: "strange" }) });
    await type(composer(), "Zeta");
    await click($(".dict-hint"));
    expect(note()).toBe(FAILURE);
    expect(composer().value).toBe("Zeta");
    expect(console.warn).toHaveBeenCalledWith("dictionary: add failed", { outcome: "strange" });
  });

  it("Escape in the add-form field closes only the field; Escape and the backdrop close the panel unsaved", async () => {
    await draw([w("a", "Alpha")]);
    await click(row("Alpha"));
    await click($(".dict-panel-add-form-button"));
    await type($(".dict-panel-add-form") as HTMLInputElement, "alfa");
    await key($(".dict-panel-add-form")!, "Escape");
    expect($(".dict-panel-add-form")).toBeNull();
    expect($('[role="dialog"]')).not.toBeNull();
    expect(all(".dict-panel-form-text")).toHaveLength(0);
    await key($(".dict-panel-word")!, "Escape");
    expect($('[role="dialog"]')).toBeNull();
    await click(row("Alpha"));
    await act(() => {
      $(".page-dialog")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    });
    expect($('[role="dialog"]')).not.toBeNull();
    await act(() => {
      $(".page-dialog-backdrop")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    });
    expect($('[role="dialog"]')).toBeNull();
    expect(writes()).toEqual([]);
  });

  it("a row's buttons act on one click only and never open the row; Delete removes an off row too", async () => {
    await draw([w("a", "Alpha"), w("b", "Beta", { off: true })], { dict_remove_words: () => null, dict_set_off: () => w("b", "Beta") });
    await click($(".dict-off-header"));
    await act(() => {
      row("Alpha")!.querySelector(".list-row-remove")!.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 2 }));
    });
    expect(calls("dict_remove_words")).toHaveLength(0);
    expect($('[role="dialog"]')).toBeNull();
    await key(row("Beta")!, "Backspace");
    expect(calls("dict_remove_words").map((c) => c.args)).toEqual([{ ids: ["b"] }]);
    expect($('[role="dialog"]')).toBeNull();
  });
});
