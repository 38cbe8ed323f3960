import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeEach, describe, expect, it } from "vitest";

import { createMockBridge, setBridge, type MockBridge, type MockCommand } from "../src/bridge";
import { DictionaryPage } from "../src/views/manage/dictionary/DictionaryPage";
import { usePage } from "./support/page";

const FAILURE = "Could not update your dictionary. Try again.";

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
const busyStats = { lifetime_dictations: 40, per_day: [{ dictations: 3 }, { dictations: 1 }, { dictations: 2 }] };

describe("the Rivozuv side of the Dictionary tab", () => {
  const page = usePage({ fake: ["setTimeout", "clearTimeout"], quietWarnings: true });
  const { settle } = page;
  let mock: MockBridge;

  beforeEach(() => {
    localStorage.clear();
  });

  // A learner that is on with the local engine and has these suggestions.
  function learner(candidates: unknown[], over: Record<string, MockCommand> = {}): Record<string, MockCommand> {
    return {
      dict_list: () => ({ readOnly: false, words: [w("1", "Kubernetes")], movedAt: null }),
      seed_identity_vocab: () => false,
      get_vocab_suggestions: () => ({ candidates }),
      get_rivozuv_enabled: () => true,
      get_rivozuv_engine: () => ({ engine: "local" }),
      get_rivozuv_invited: () => true,
      get_rivozuv_invite_snoozes_left: () => 2,
      get_hardware_profile: () => ({ ram_gb: 16 }),
      get_home_stats: () => busyStats,
      models_catalog: () => ({ llm: [{ key: "gemma-4-e2b-it-4bit", installed: false }] }),
      resolve_rivozuv_suggestion: () => null,
      resolve_rivozuv_suggestions: () => ({ skipped: [] }),
      get_rivozuv_profile: () => ({ i_am: "", i_dictate: "" }),
      set_rivozuv_profile: (a) => ({ i_am: a.iAm, i_dictate: a.iDictate }),
      get_vocab_packs: () => [],
      ...over,
    };
  }

  async function draw(commands: Record<string, MockCommand>, { shown = true, dev = false } = {}) {
    mock = createMockBridge(commands);
    setBridge(mock);
    await act(() => render(<DictionaryPage active rivozuvShown={shown} vocabNonce={0} devBuild={dev} />, page.root));
    await settle();
  }

  const $ = (selector: string) => page.root.querySelector(selector) as HTMLElement | null;
  const all = (selector: string) => [...page.root.querySelectorAll(selector)] as HTMLElement[];
  const calls = (command: string) => mock.calls.filter((c) => c.command === command);
  const terms = () => all(".suggestion-term").map((e) => e.textContent);
  const note = () => $(".dict-note")?.textContent ?? null;
  const byLabel = (label: string) => page.root.querySelector(`[aria-label="${label}"]`) as HTMLElement | null;
  async function click(el: Element | null) {
    expect(el).not.toBeNull();
    await act(() => (el as HTMLElement).click());
    await settle();
  }

  it("hides a suggestion for a word the list holds and groups terms by their trimmed lower case", async () => {
    await draw(
      learner([
        { meant: "kubernetes", heard: "cube ernetes" },
        { meant: "Postgres", heard: "post gress" },
        { meant: "postgres ", heard: "postgrass" },
        { meant: "<b>Acme</b>", heard: "ackme" },
      ]),
    );
    expect(terms()).toEqual(["Postgres", "<b>Acme</b>"]);
    expect($(".suggestion-heards")?.textContent).toBe("heard as post gress, postgrass");
    expect(page.root.querySelector(".suggestion-term b")).toBeNull();
    expect($(".suggestion-add-all")).not.toBeNull();
  });

  it("sends the first dismissal at once when a second comes within the undo window", async () => {
    await draw(learner([{ meant: "Helm" }, { meant: "Acme", heard: "ackme" }, { meant: "Zed" }]));
    await click(byLabel("No, do not add Helm"));
    expect(terms()).toEqual(["Acme", "Zed"]);
    expect($(".undo-toast-label")?.textContent).toBe("Helm dismissed");
    expect(calls("resolve_rivozuv_suggestion")).toHaveLength(0);
    await settle(2000);
    await click(byLabel("No, do not add ackme to Acme"));
    expect(calls("resolve_rivozuv_suggestion").map((c) => c.args)).toEqual([{ heard: "Helm", meant: "Helm", accept: false }]);
    expect($(".undo-toast-label")?.textContent).toBe("Acme dismissed");
    await click($(".undo-toast-button"));
    expect(terms()).toEqual(["Acme", "Zed"]);
    await settle(6000);
    expect(calls("resolve_rivozuv_suggestion")).toHaveLength(1);
  });

  it("commits a pending dismissal after 5 s and puts it back when that fails", async () => {
    await draw(learner([{ meant: "Helm" }, { meant: "Zed" }], { resolve_rivozuv_suggestion: () => Promise.reject("disk") }));
    await click(byLabel("No, do not add Helm"));
    await settle(5000);
    expect(calls("resolve_rivozuv_suggestion")).toHaveLength(1);
    expect(terms()).toEqual(["Helm", "Zed"]);
    expect(note()).toBe(FAILURE);
  });

  it("keeps an added term whose other member was added and names the skipped one", async () => {
    await draw(
      learner([{ meant: "Acme", heard: "acme co" }, { meant: "acme", heard: "ackme" }], {
        resolve_rivozuv_suggestions: () => ({ skipped: [{ heard: "acme co", meant: "Acme" }] }),
      }),
    );
    await click(byLabel("Add Acme"));
    expect(calls("resolve_rivozuv_suggestions")[0].args).toEqual({
      items: [
        { heard: "acme co", meant: "Acme" },
        { heard: "ackme", meant: "acme" },
      ],
      accept: true,
    });
    expect(terms()).toEqual(["Acme"]);
    expect(byLabel("Add acme co to Acme")).not.toBeNull();
    expect(note()).toBe("Not added: acme co to Acme. Another suggestion for the same words was added.");
    expect(calls("dict_list").length).toBeGreaterThan(1);
  });

  it("brings the members back when an add fails", async () => {
    await draw(learner([{ meant: "Helm" }], { resolve_rivozuv_suggestion: () => Promise.reject("locked") }));
    await click(byLabel("Add Helm"));
    expect(terms()).toEqual(["Helm"]);
    expect(note()).toBe(FAILURE);
  });

  it("keeps the review hidden after a failed first load and keeps the last document after a later failure", async () => {
    let fail = true;
    const commands = learner([{ meant: "Helm" }], {
      get_vocab_suggestions: () => (fail ? Promise.reject("io") : { candidates: [{ meant: "Helm" }] }),
    });
    await draw(commands);
    expect($(".suggestion-review")).toBeNull();
    fail = false;
    window.dispatchEvent(new Event("focus"));
    await draw(commands);
    expect(terms()).toEqual(["Helm"]);
  });

  describe("the invitation", () => {
    const invitable = (over: Record<string, MockCommand> = {}) =>
      learner([], { get_rivozuv_enabled: () => false, get_rivozuv_invited: () => false, ...over });

    it.each([
      ["7 GB with the local engine never invites", { get_hardware_profile: () => ({ ram_gb: 7 }) }, false],
      ["7 GB with the cloud engine can", { get_hardware_profile: () => ({ ram_gb: 7 }), get_rivozuv_engine: () => ({ engine: "cloud" }) }, true],
      ["a failed invited read keeps it hidden", { get_rivozuv_invited: () => Promise.reject("io") }, false],
      ["a failed snoozes read keeps it hidden", { get_rivozuv_invite_snoozes_left: () => Promise.reject("io") }, false],
      ["too few days keep it hidden", { get_home_stats: () => ({ lifetime_dictations: 40, per_day: [{ dictations: 3 }] }) }, false],
    ])("%s", async (_, over, shows) => {
      await draw(invitable(over));
      expect(byLabel("Turn on Rivozuv") !== null).toBe(shows);
    });

    it("with no snoozes left offers Not now and closes the invitation for good", async () => {
      await draw(invitable({ get_rivozuv_invite_snoozes_left: () => 0, close_rivozuv_invite: () => null }));
      expect($(".rivozuv-decline")?.textContent).toBe("Not now");
      expect($(".rivozuv-invite-local li:nth-child(3)")?.textContent).toBe(
        "Turning Rivozuv on downloads a local language model once, about 3.5 GB.",
      );
      await click($(".rivozuv-decline"));
      expect(calls("close_rivozuv_invite")).toHaveLength(1);
      expect(calls("snooze_rivozuv_invite")).toHaveLength(0);
      expect(byLabel("Turn on Rivozuv")).toBeNull();
    });

    it("snoozes while snoozes are left", async () => {
      await draw(invitable({ snooze_rivozuv_invite: () => null }));
      expect($(".rivozuv-decline")?.textContent).toBe("Remind me later");
      await click($(".rivozuv-decline"));
      expect(calls("snooze_rivozuv_invite")).toHaveLength(1);
    });

    it("turns the local engine on and downloads the model that suits the memory", async () => {
      await draw(invitable({ mark_rivozuv_invited: () => null, set_rivozuv_enabled: () => null, download_model: () => null }));
      await click($(".rivozuv-accept"));
      expect(calls("set_rivozuv_enabled")[0].args).toEqual({ enabled: true });
      expect(calls("download_model")[0].args).toEqual({ key: "gemma-4-e2b-it-4bit" });
      expect(calls("set_rivozuv_cloud_consent")).toHaveLength(0);
    });

    it.each([
      ["consent refused", { set_rivozuv_cloud_consent: () => Promise.reject("no") }],
      ["switch refused", { set_rivozuv_enabled: () => Promise.reject("no") }],
    ])("sends no history when the %s", async (_, over) => {
      await draw(
        invitable({
          get_rivozuv_engine: () => ({ engine: "cloud" }),
          mark_rivozuv_invited: () => null,
          set_rivozuv_enabled: () => null,
          set_rivozuv_cloud_consent: () => null,
          run_vocab_discovery: () => null,
          ...over,
        }),
      );
      const box = $(".rivozuv-read-existing input") as HTMLInputElement;
      await act(() => box.click());
      await click($(".rivozuv-accept"));
      expect(calls("run_vocab_discovery")).toHaveLength(0);
    });

    it("reads the existing history once the switch and the consent both took", async () => {
      await draw(
        invitable({
          get_rivozuv_engine: () => ({ engine: "cloud" }),
          mark_rivozuv_invited: () => null,
          set_rivozuv_enabled: () => null,
          set_rivozuv_cloud_consent: () => null,
          run_vocab_discovery: () => null,
        }),
      );
      await act(() => ($(".rivozuv-read-existing input") as HTMLInputElement).click());
      await click($(".rivozuv-accept"));
      expect(calls("set_rivozuv_cloud_consent")[0].args).toEqual({ consent: true, readExisting: true });
      expect(calls("run_vocab_discovery")[0].args).toEqual({ silent: true });
    });
  });

  describe("the profile popover", () => {
    const field = (name: string) => $(`.profile-${name}`) as HTMLTextAreaElement;
    async function type(el: HTMLTextAreaElement, text: string) {
      await act(() => {
        el.value = text;
        el.dispatchEvent(new Event("input", { bubbles: true }));
      });
    }
    async function leave(el: HTMLElement) {
      await act(() => {
        el.dispatchEvent(new FocusEvent("blur"));
      });
      await settle();
    }

    it("turns a line break into a blank and keeps both fields within 500 units", async () => {
      await draw(learner([], { get_rivozuv_profile: () => ({ i_am: "a".repeat(490), i_dictate: "" }) }));
      await click($(".profile-button"));
      expect(field("iDictate").maxLength).toBe(10);
      await type(field("iDictate"), "notes\nmail and more text");
      expect(field("iDictate").value).toBe("notes mail");
      await leave(field("iDictate"));
      expect(calls("set_rivozuv_profile")[0].args).toEqual({ iAm: "a".repeat(490), iDictate: "notes mail" });
    });

    it("keeps the typed text after a failed save and saves it again on the next leave", async () => {
      let fail = true;
      await draw(
        learner([], {
          set_rivozuv_profile: (a) => (fail ? Promise.reject("io") : { i_am: a.iAm, i_dictate: a.iDictate }),
        }),
      );
      await click($(".profile-button"));
      await type(field("iAm"), "nurse");
      await leave(field("iAm"));
      expect(field("iAm").value).toBe("nurse");
      fail = false;
      await leave(field("iAm"));
      expect(calls("set_rivozuv_profile")).toHaveLength(2);
    });

    it("keeps a turned-off pack listed and dimmed, and flips a failed switch back", async () => {
      let enabled = true;
      await draw(
        learner([], {
          get_vocab_packs: () => [
            { id: "legal", name: "Legal", terms: ["tort", "Kubernetes", "<i>voir</i>"], available: true, enabled },
            { id: "finance", name: "Finance", terms: [], available: true, enabled: false },
          ],
          set_vocab_pack_enabled: (a) => (a.id === "finance" ? Promise.reject("no") : null),
        }),
        { dev: true },
      );
      await click($(".profile-button"));
      const legal = () => $('[data-pack="legal"]');
      expect(legal()?.classList.contains("pack-off")).toBe(false);
      expect(legal()?.querySelector(".pack-crossed")?.textContent).toBe(
        "Crossed out: your word Kubernetes takes priority over the pack's Kubernetes.",
      );
      expect($('[data-pack="finance"]')).toBeNull();
      expect(legal()?.querySelector(".pack-chips i")).toBeNull();
      expect(legal()?.textContent).toContain("<i>voir</i>");
      await click(byLabel("Enable the Legal profile"));
      expect(calls("set_vocab_pack_enabled")[0].args).toEqual({ id: "legal", enabled: false });
      enabled = false;
      window.dispatchEvent(new Event("focus"));
      await settle();
      expect(legal()?.classList.contains("pack-off")).toBe(true);
      expect($(".pack-interest .pack-notify")).not.toBeNull();
    });

    it("flips a failed pack switch back with its note", async () => {
      await draw(
        learner([], {
          get_vocab_packs: () => [{ id: "legal", name: "Legal", terms: [], available: true, enabled: true }],
          set_vocab_pack_enabled: () => Promise.reject("no"),
        }),
        { dev: true },
      );
      await click($(".profile-button"));
      await click(byLabel("Enable the Legal profile"));
      expect((byLabel("Enable the Legal profile") as HTMLInputElement).checked).toBe(true);
      expect($(".pack-note")?.textContent).toBe("Could not update the profile. Try again.");
    });
  });
});
