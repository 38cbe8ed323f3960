import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeEach, describe, expect, it } from "vitest";

import { createMockBridge, setBridge, type MockBridge, type MockCommand } from "../src/bridge";
import { DictionaryPage } from "../src/views/manage/dictionary/DictionaryPage";
import { exportName } from "../src/views/manage/dictionary/importExport/csv";
import { usePage } from "./support/page";

const w = (id: string, text: string, over: Record<string, unknown> = {}) => ({
  id,
  text,
  forms: [],
  off: false,
  addedAt: 1,
  latestAdd: 1,
  rank: 0,
  hasTakes: false,
  ...over,
});

describe("the Dictionary tab's import and export", () => {
  const page = usePage({ fake: ["setTimeout", "clearTimeout"], quietWarnings: true });
  const { settle } = page;
  let mock: MockBridge;
  let words: unknown[];

  beforeEach(() => {
    localStorage.clear();
    words = [w("1", "Paris", { forms: [{ id: "f1", text: "paree", written: "Paris", source: "typed" }] })];
  });

  const countOf = (rows: { words: unknown[]; pairs: unknown[]; snippets: unknown[] }) => ({
    words: rows.words.length,
    pairs: rows.pairs.length,
    snippets: rows.snippets.length,
  });

  async function draw(commands: Record<string, MockCommand>) {
    mock = createMockBridge({
      dict_list: () => ({ readOnly: false, words, movedAt: null }),
      seed_identity_vocab: () => false,
      dict_import: (a) => countOf(a.rows as never),
      dict_snippet_list: () => ({ readOnly: false, snippets: [] }),
      ...commands,
    });
    setBridge(mock);
    await act(() => render(<DictionaryPage active rivozuvShown={false} vocabNonce={0} devBuild={false} />, page.root));
    await settle();
  }

  const $ = (selector: string) => page.root.querySelector(selector) as HTMLElement | null;
  const all = (selector: string) => [...page.root.querySelectorAll(selector)] as HTMLElement[];
  const calls = (command: string) => mock.calls.filter((c) => c.command === command);
  const byText = (selector: string, text: string) => all(selector).find((e) => e.textContent?.trim() === text) ?? null;
  const note = () => $(".dict-note")?.textContent ?? null;
  const text = () => $(".page-dialog")?.textContent ?? "";
  async function click(el: Element | null) {
    expect(el).not.toBeNull();
    await act(() => (el as HTMLElement).click());
    await settle();
  }
  async function openImport() {
    await click($(".import-button"));
    await click($(".import-item"));
  }

  it.each([
    ["nothing found", () => ({ superwhisper: false, wispr: { status: "notFound" } }), "No dictionaries from other apps were found on this computer."],
    ["a failed detection", () => Promise.reject("io"), "Wispr FlowCould not read its dictionary"],
    [
      "an export with no usable rows",
      () => ({ superwhisper: false, wispr: { status: "ok", rows: [{ phrase: "  " }] } }),
      "Wispr FlowNothing to import",
    ],
  ])("shows %s", async (_, reply, want) => {
    await draw({ dict_import_detect: reply });
    await openImport();
    expect(text()).toContain(want);
    if (want.startsWith("Wispr")) expect(text()).not.toContain("Superwhisper");
  });

  it.each([
    ["the usual place is missing", true, () => Promise.reject("missing"), "The Superwhisper settings file is not in its usual place in Documents."],
    ["the folder is denied", true, () => Promise.reject("denied"), "The system did not allow Brindor to read your Documents folder."],
    ["the read fails otherwise", true, () => Promise.reject("boom"), "Could not read the Superwhisper settings."],
    ["the settings are not JSON", true, () => "not json", "Could not read the Superwhisper settings."],
    ["the settings hold nothing", true, () => "{}", "Nothing to import"],
  ])("shows the Superwhisper problem when %s", async (_, direct, pick, want) => {
    await draw({ dict_import_detect: () => ({ superwhisper: true, wispr: { status: "notFound" } }), dict_import_pick_superwhisper: pick });
    await openImport();
    await click(byText(".import-superwhisper button", "Import"));
    expect(calls("dict_import_pick_superwhisper")[0].args).toEqual(direct ? { direct: true } : {});
    expect($(".import-superwhisper")?.textContent).toContain(want);
  });

  it.each([
    ["a chosen file that cannot be read", () => "[]", "Could not read this file."],
    ["a chosen file without words", () => '{"vocabulary":[]}', "This file has no words."],
    ["a failed file choice", () => Promise.reject("gone"), "Could not read this file."],
  ])("shows %s", async (_, second, want) => {
    let first = true;
    await draw({
      dict_import_detect: () => ({ superwhisper: true, wispr: { status: "notFound" } }),
      dict_import_pick_superwhisper: () => {
        if (!first) return second();
        first = false;
        return Promise.reject("missing");
      },
    });
    await openImport();
    await click(byText(".import-superwhisper button", "Import"));
    await click(byText(".import-superwhisper button", "Choose the file"));
    expect(calls("dict_import_pick_superwhisper")[1].args).toEqual({});
    expect($(".import-superwhisper")?.textContent).toContain(want);
  });

  it("reviews Superwhisper's rows, leaves out every correction, and applies the rest", async () => {
    await draw({
      dict_import_detect: () => ({ superwhisper: true, wispr: { status: "notFound" } }),
      dict_import_pick_superwhisper: () =>
        '\uFEFF{"vocabulary":["Helm","<i>Zed</i>","paris"],"replacements":[{"original":"ackme","with":"Acme"},{"original":"Paree","with":"Paris"}]}',
    });
    await openImport();
    await click(byText(".import-superwhisper button", "Import"));
    expect($(".page-dialog")?.getAttribute("aria-label")).toBe("Import from Superwhisper");
    expect(all(".import-segment").map((e) => e.textContent)).toEqual(["Words 2", "Corrections 1"]);
    expect(all(".import-item-text").map((e) => e.textContent)).toEqual(["Helm", "<i>Zed</i>"]);
    expect(page.root.querySelector(".import-item-text i")).toBeNull();
    expect($(".import-apply")?.textContent).toBe("Add 3");
    await act(() => {
      $(".import-segments")!.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true }));
    });
    await settle();
    await click(page.root.querySelector('[aria-label="Leave out ackme → Acme"]'));
    expect($(".import-segment-zero")?.textContent).toBe("Corrections 0");
    expect($(".import-nothing-left")?.textContent).toBe("Nothing left here");
    expect($(".import-apply")?.textContent).toBe("Add 2");
    expect(document.activeElement?.getAttribute("data-segment")).toBe("pairs");
    words = [...words, w("2", "Helm"), w("3", "<i>Zed</i>")];
    await click($(".import-apply"));
    const applied = calls("dict_import").filter((c) => c.args.dryRun === false);
    expect(applied.map((c) => c.args)).toEqual([
      { rows: { words: ["Helm", "<i>Zed</i>"], pairs: [], snippets: [] }, app: "superwhisper", dryRun: false },
    ]);
    expect(note()).toBe("Dictation is updating with your changes. This takes a few seconds.");
    expect(all(".list-row-fresh .list-row-main").map((e) => e.textContent).sort()).toEqual(["<i>Zed</i>", "Helm"]);
  });

  it("closes the edit panel when an import panel opens", async () => {
    await draw({ dict_import_detect: () => ({ superwhisper: false, wispr: { status: "notFound" } }) });
    await click(all(".list-row").find((r) => r.textContent?.startsWith("Paris")) ?? null);
    expect($('[role=dialog][aria-label="Edit word"]')).not.toBeNull();
    await openImport();
    expect($('[role=dialog][aria-label="Edit word"]')).toBeNull();
    expect(all("[role=dialog]").map((d) => d.getAttribute("aria-label"))).toEqual(["Import from another app"]);
  });

  it("keeps the plan's own count when the dry run fails, and says so when the apply fails", async () => {
    await draw({
      dict_import_detect: () => ({ superwhisper: false, wispr: { status: "ok", rows: [{ phrase: "Helm" }, { phrase: "Zed" }] } }),
      dict_import: () => Promise.reject("locked"),
    });
    await openImport();
    expect($(".import-wispr")?.textContent).toContain("2 words");
    await click(byText(".import-wispr button", "Import"));
    expect($(".import-apply")?.textContent).toBe("Add 2");
    const lists = calls("dict_list").length;
    await click($(".import-apply"));
    expect(note()).toBe("The import did not work. Try again.");
    expect(calls("dict_list").length).toBe(lists);
  });

  it("says everything is there with only Cancel, while the detect line still counts the rows", async () => {
    await draw({
      dict_import_detect: () => ({ superwhisper: false, wispr: { status: "ok", rows: [{ phrase: "paris" }, { phrase: "Paree", replacement: "Paris" }] } }),
    });
    await openImport();
    expect($(".import-wispr")?.textContent).toContain("1 word and 1 correction");
    await click(byText(".import-wispr button", "Import"));
    expect(text()).toContain("Everything here is already in Brindor.");
    expect(all(".page-dialog button").map((b) => b.textContent)).toEqual(["Cancel"]);
  });

  it("drops over-long Wispr snippets and leaves out existing ones", async () => {
    await draw({
      dict_import_detect: () => ({
        superwhisper: false,
        wispr: {
          status: "ok",
          rows: [
            { phrase: "my sig", replacement: "Best", isSnippet: true },
            { phrase: "a".repeat(81), replacement: "x", isSnippet: true },
            { phrase: "home addr", replacement: "1 Road", isSnippet: true },
          ],
        },
      }),
      dict_snippet_list: () => ({ readOnly: false, snippets: [{ id: "s", trigger: "My sig", expansion: "Old", label: "" }] }),
    });
    await openImport();
    expect($(".import-wispr")?.textContent).toContain("2 snippets");
    await click(byText(".import-wispr button", "Import"));
    expect(all(".import-trigger").map((e) => e.textContent)).toEqual(["home addr"]);
  });

  it("closes the panel and says the import failed when the snippets cannot be read", async () => {
    await draw({
      dict_import_detect: () => ({ superwhisper: false, wispr: { status: "ok", rows: [{ phrase: "sig", replacement: "Best", isSnippet: true }] } }),
      dict_snippet_list: () => Promise.reject("io"),
    });
    await openImport();
    await click(byText(".import-wispr button", "Import"));
    expect($(".page-dialog")).toBeNull();
    expect(note()).toBe("The import did not work. Try again.");
  });

  describe("the export", () => {
    const sources = (over: Record<string, MockCommand> = {}) => ({
      get_user_vocab: () => ["Paris"],
      get_user_replacements: () => [["paree", "Paris"], ["", "x"], ["a"]],
      dict_snippet_list: () => ({ readOnly: false, snippets: [{ id: "s", trigger: "sig", expansion: "Best, Ann", label: "" }] }),
      dict_export_save: () => null,
      ...over,
    });

    it("writes Paris twice, with an empty heard field and then with paree", async () => {
      await draw(sources());
      await click($(".import-button"));
      await click($(".export-item"));
      const saved = calls("dict_export_save")[0].args as { name: string; files: { name: string; text: string }[] };
      expect(saved.name).toBe(exportName(new Date()));
      expect(saved.files.map((f) => f.name)).toEqual(["dictionary.csv", "snippets.csv"]);
      expect(saved.files[0].text).toBe("\uFEFFword,heard_as\r\nParis,\r\nParis,paree\r\n");
      expect(saved.files[1].text).toBe('\uFEFFphrase,text,label\r\nsig,"Best, Ann",\r\n');
      expect(note()).toBeNull();
    });

    it("shows nothing when the save panel was cancelled", async () => {
      await draw(sources({ dict_export_save: () => false }));
      await click($(".import-button"));
      await click($(".export-item"));
      expect(calls("dict_export_save")).toHaveLength(1);
      expect(note()).toBeNull();
    });

    it.each([
      ["a failed save", { dict_export_save: () => Promise.reject("disk") }],
      ["a vocabulary that is not texts", { get_user_vocab: () => [1] }],
      ["a failed snippet list", { dict_snippet_list: () => Promise.reject("io") }],
    ])("says the export failed after %s", async (_, over) => {
      await draw(sources(over));
      await click($(".import-button"));
      await click($(".export-item"));
      expect(note()).toBe("The export did not work. Try again.");
    });
  });
});
