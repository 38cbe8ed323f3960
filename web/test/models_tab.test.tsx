import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createMockBridge, setBridge, type MockBridge, type MockCommand } from "../src/bridge";
import { ModelsTab } from "../src/views/manage/models/ModelsTab";

async function settle(rounds = 3) {
  for (let i = 0; i < rounds; i++) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
}

const PARAKEET = "parakeet-tdt-0.6b-v3-8bit";
const QWEN = "qwen3-asr-1.7b-8bit";

function catalog(over: { parakeet?: object; qwen?: object; extra?: object } = {}) {
  return {
    models: [
      { key: PARAKEET, display_name: PARAKEET, tier: "balanced", default: true, installed: true, downloadable: true, disk_mb: 640, active: true, ...over.parakeet },
      { key: QWEN, display_name: QWEN, tier: "accurate", installed: false, downloadable: true, approx_disk_mb: 2300, active: false, ...over.qwen },
      ...(over.extra ? [over.extra] : []),
    ],
    llm: [{ key: "gemma-4-e2b-it-4bit", display_name: "Gemma", installed: false, downloadable: false, approx_disk_mb: 0 }],
    aligners: [],
    active_model_key: PARAKEET,
    backend_serving: true,
  };
}

describe("the Models tab", () => {
  let root: HTMLElement;
  let mock: MockBridge;

  beforeEach(() => {
    root = document.createElement("div");
    document.body.appendChild(root);
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridge(null);
    vi.restoreAllMocks();
  });

  async function draw(commands: Record<string, MockCommand>, props: { devBuild?: boolean; active?: boolean } = {}) {
    mock = createMockBridge({
      models_catalog: () => catalog(),
      model_downloads_snapshot: () => [],
      get_hardware_profile: () => ({ chip: "x", ram_gb: 32 }),
      get_machine_check: () => null,
      ...commands,
    });
    setBridge(mock);
    await act(() => render(<ModelsTab active={props.active ?? true} devBuild={props.devBuild ?? false} requestModel={() => {}} />, root));
    await settle();
  }

  const card = (key: string) => root.querySelector(`.models-card[data-key="${key}"]`) as HTMLElement;
  const foot = (key: string) => card(key).querySelector(".models-card-foot")!.textContent;
  const calls = (command: string) => mock.calls.filter((c) => c.command === command);
  const press = async (el: Element | null) => {
    expect(el).not.toBeNull();
    await act(() => (el as HTMLElement).click());
    await settle();
  };

  it("draws both cards in order with their feet", async () => {
    await draw({});
    expect([...root.querySelectorAll(".models-card-name")].map((n) => n.textContent)).toEqual(["Parakeet", "Qwen3-ASR"]);
    expect(foot(PARAKEET)).toBe("0.6 GBIn use");
    expect(foot(QWEN)).toBe("2.3 GB downloadDownload");
    expect(card(QWEN).querySelector('[aria-label="Model details"]')?.getAttribute("title")).toBe("Qwen3-ASR 1.7B");
  });

  it.each([
    [8, "This computer has 8 GB of memory (RAM)."],
    [15.5, "This computer has 15.5 GB of memory (RAM)."],
    [16, null],
    [null, null],
  ])("on a machine of %j GB Download on Qwen3-ASR shows the note %j", async (ram, start) => {
    await draw({ get_hardware_profile: () => (ram === null ? Promise.reject("no") : { ram_gb: ram }), download_model: () => new Promise(() => {}) });
    await press(card(QWEN).querySelector(".models-download"));
    const note = card(QWEN).querySelector(".models-memory-note");
    if (start === null) {
      expect(note).toBeNull();
      expect(calls("download_model").map((c) => c.args)).toEqual([{ key: QWEN }]);
      return;
    }
    expect(note?.textContent?.startsWith(start)).toBe(true);
    expect(calls("download_model")).toHaveLength(0);
    expect(document.activeElement?.textContent).toBe("Keep Parakeet");
    await press(card(QWEN).querySelector(".models-download-anyway"));
    expect(calls("download_model")).toHaveLength(1);
  });

  it("follows a download's events to its end, which reloads the catalog", async () => {
    let installed = false;
    await draw({
      models_catalog: () => catalog({ qwen: { installed, disk_mb: installed ? 2250 : 0 } }),
      download_model: () => new Promise(() => {}),
      pause_model_download: () => null,
    });
    await press(card(QWEN).querySelector(".models-download"));
    expect(card(QWEN).querySelector(".models-dl-label")?.textContent).toBe("Downloading… 0%");
    await act(() => mock.emit("model_download_progress", { key: QWEN, phase: "downloading", pct: 47.4 }));
    expect(card(QWEN).querySelector(".models-dl-label")?.textContent).toBe("Downloading… 47%");
    expect((card(QWEN).querySelector(".models-dl-fill") as HTMLElement).style.width).toBe("47.4%");
    await press(card(QWEN).querySelector('[aria-label="Pause download"]'));
    expect(calls("pause_model_download").map((c) => c.args)).toEqual([{ key: QWEN }]);
    await act(() => mock.emit("model_download_progress", { key: QWEN, phase: "verifying" }));
    expect(card(QWEN).querySelector(".models-dl-label")?.textContent).toBe("Verifying…");
    const before = calls("models_catalog").length;
    installed = true;
    await act(() => mock.emit("model_download_progress", { key: QWEN, phase: "done" }));
    await settle();
    expect(calls("models_catalog").length).toBe(before + 1);
    expect(foot(QWEN)).toBe("2.3 GBUse");
  });

  it("shows a remembered paused download with a resume that starts from its percentage", async () => {
    await draw({ models_catalog: () => catalog({ qwen: { held: { state: "paused", pct: 37 } } }), download_model: () => new Promise(() => {}) });
    expect(card(QWEN).querySelector(".models-dl-label")?.textContent).toBe("Paused at 37%");
    expect(card(QWEN).querySelector(".models-dl-fill--held")).not.toBeNull();
    await press(card(QWEN).querySelector('[aria-label="Resume download"]'));
    expect(card(QWEN).querySelector(".models-dl-label")?.textContent).toBe("Downloading… 37%");
    expect(calls("download_model")).toHaveLength(1);
  });

  it("fills in only the snapshot's running downloads of keys without a state", async () => {
    await draw({ model_downloads_snapshot: () => [{ key: QWEN, phase: "verifying", pct: 90 }, { key: PARAKEET, phase: "error" }] });
    expect(card(QWEN).querySelector(".models-dl-label")?.textContent).toBe("Verifying…");
    expect(card(PARAKEET).querySelector(".models-dl")).toBeNull();
  });

  it("shows a failed download with Try again, but a 409 already in progress for the key is no failure", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    let reply: unknown = "HTTP 409: qwen3-asr-1.7b-8bit already in progress";
    await draw({ download_model: () => Promise.reject(reply) });
    await press(card(QWEN).querySelector(".models-download"));
    expect(card(QWEN).querySelector(".models-dl-label")?.textContent).toBe("Downloading… 0%");
    reply = "connection reset";
    await act(() => mock.emit("model_download_progress", { key: QWEN, phase: "error" }));
    expect(foot(QWEN)).toBe("2.3 GB downloadDownload interruptedTry again");
    await press(card(QWEN).querySelector(".models-retry"));
    expect(foot(QWEN)).toBe("2.3 GB downloadDownload interruptedTry again");
    expect(warn).toHaveBeenCalledWith("Model download failed:", "connection reset");
  });

  it.each([
    ["HTTP 409: cannot delete active model", "This model is in use. Switch to a different model first, then delete it."],
    ["disk on fire", "Couldn't delete this model. Try again."],
  ])("deletes after confirmation; a refusal %j shows its text", async (error, text) => {
    const qwen = { installed: true, disk_mb: 2250 };
    await draw({ models_catalog: () => catalog({ qwen }), delete_model: () => Promise.reject(error) });
    await press(card(QWEN).querySelector('[aria-label="More for Qwen3-ASR"]'));
    await press(card(QWEN).querySelector(".models-menu-delete"));
    expect(foot(QWEN)).toBe("2.3 GBConfirm deleteCancel");
    expect((card(PARAKEET).querySelector(".models-more-button") as HTMLButtonElement | null)?.disabled ?? true).toBe(true);
    await press(card(QWEN).querySelector(".models-confirm-delete"));
    expect(calls("delete_model").map((c) => c.args)).toEqual([{ key: QWEN }]);
    expect(root.querySelector(".models-error")?.textContent).toBe(text);
    expect(foot(QWEN)).toBe("2.3 GBUse");
  });

  it("a confirmed delete reloads the catalog and focuses the card's Download", async () => {
    let installed = true;
    await draw({ models_catalog: () => catalog({ qwen: { installed, disk_mb: 2250 } }), delete_model: () => ((installed = false), null) });
    await press(card(QWEN).querySelector(".models-more-button"));
    await press(card(QWEN).querySelector(".models-menu-delete"));
    await press(card(QWEN).querySelector(".models-confirm-delete"));
    expect(foot(QWEN)).toBe("2.3 GB downloadDownload");
    expect(document.activeElement).toBe(card(QWEN).querySelector(".models-download"));
  });

  it("Escape cancels an open confirmation", async () => {
    await draw({ models_catalog: () => catalog({ qwen: { installed: true, disk_mb: 2250 } }) });
    await press(card(QWEN).querySelector(".models-more-button"));
    await press(card(QWEN).querySelector(".models-menu-delete"));
    await act(() => void card(QWEN).dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(foot(QWEN)).toBe("2.3 GBUse");
  });

  it.each([
    ["recogniser did not become ready", "Dictation could not restart. Try again."],
    ["no such model", "Couldn't switch models. Try again."],
  ])("switches with the model's tier; a failure %j shows its text", async (error, text) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    let finish: (e: unknown) => void = () => {};
    await draw({
      models_catalog: () => catalog({ qwen: { installed: true, disk_mb: 2250 } }),
      select_backend: () => new Promise((_, reject) => (finish = reject)),
    });
    await press(card(QWEN).querySelector(".models-use"));
    expect(calls("select_backend").map((c) => c.args)).toEqual([{ backend: "mlx_local", tier: "accurate", modelKey: QWEN }]);
    expect(foot(QWEN)).toBe("2.3 GBSwitching…");
    await act(async () => finish(error));
    await settle();
    expect(root.querySelector(".models-error")?.textContent).toBe(text);
  });

  it.each([
    [() => Promise.reject("GET failed"), "Models did not load. Try again. If it keeps failing, choose Help, then Restart Dictation, from the Brindor icon in the panel's tray."],
    [() => ({ models: [], llm: [], aligners: [] }), "No models available. Choose Help, then Restart Dictation, from the Brindor icon in the panel's tray."],
  ])("a release build shows the catalog's state in place of the cards", async (reply, text) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await draw({ models_catalog: reply });
    expect(root.querySelector(".models-section")).toBeNull();
    expect(root.querySelector(".models-state p, p.models-state")?.textContent).toBe(text);
  });

  it("shows Loading models… until the first catalog and Try again reloads after a failure", async () => {
    let answer: (v: unknown) => void = () => {};
    let fail = true;
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await draw({ models_catalog: () => (fail ? Promise.reject("down") : new Promise((resolve) => (answer = resolve))) });
    fail = false;
    await press(root.querySelector(".models-try-again"));
    expect(calls("models_catalog")).toHaveLength(2);
    expect(root.querySelector(".models-state")?.textContent).toBe("Models did not load. Try again. If it keeps failing, choose Help, then Restart Dictation, from the Brindor icon in the panel's tray.Try again");
    render(null, root);
    await draw({ models_catalog: () => new Promise((resolve) => (answer = resolve)) });
    expect(root.querySelector(".models-state")?.textContent).toBe("Loading models…");
    await act(async () => answer(catalog()));
    await settle();
    expect(root.querySelector(".models-card")).not.toBeNull();
  });

  it("draws no card section when neither dictation model is listed", async () => {
    await draw({ models_catalog: () => ({ models: [{ key: "whisper-large-v3", installed: true }], llm: [], aligners: [] }) }, { devBuild: true });
    expect(root.querySelector(".models-section")).toBeNull();
    expect(root.querySelector(".models-library .models-row")).not.toBeNull();
  });

  it("reloads the catalog when it becomes active and on a running status only while active", async () => {
    await draw({}, { active: false });
    const count = () => calls("models_catalog").length;
    expect(count()).toBe(1);
    await act(() => mock.emit("inference_status", { status: "running" }));
    await settle();
    expect(count()).toBe(1);
    await act(() => render(<ModelsTab active={true} devBuild={false} requestModel={() => {}} />, root));
    await settle();
    expect(count()).toBe(2);
    await act(() => mock.emit("inference_status", { status: "running" }));
    await settle();
    expect(count()).toBe(3);
  });

  it("shows a catalog name holding markup as literal text", async () => {
    await draw(
      { models_catalog: () => catalog({ extra: { key: "evil", display_name: "<img src=x onerror=alert(1)>", tier: "fast", installed: false, downloadable: true } }) },
      { devBuild: true },
    );
    const row = root.querySelector('.models-row[data-key="evil"] .models-row-name');
    expect(row?.textContent).toBe("<img src=x onerror=alert(1)>");
    expect(root.querySelector("img")).toBeNull();
  });

  it("lists the library in groups with roles, sizes and the restart line while switching", async () => {
    await draw(
      {
        models_catalog: () => catalog({ extra: { key: "parakeet-tdt-0.6b-v3", display_name: "Parakeet full", tier: "balanced", installed: true, disk_mb: 1200 } }),
        select_backend: () => new Promise(() => {}),
      },
      { devBuild: true },
    );
    const rows = [...root.querySelectorAll(".models-row")].map((r) => r.getAttribute("data-key"));
    expect(rows).toEqual([PARAKEET, "parakeet-tdt-0.6b-v3", QWEN, "gemma-4-e2b-it-4bit"]);
    const text = (key: string) => root.querySelector(`.models-row[data-key="${key}"] .models-row-text`)?.textContent;
    expect(text(PARAKEET)).toBe(`${PARAKEET}In useDefault dictation model0.6 GB`);
    expect(text("parakeet-tdt-0.6b-v3")).toBe("Parakeet fullFull-size copy of the default, uses more memory1.2 GB · downloaded");
    expect(text("gemma-4-e2b-it-4bit")).toBe("GemmaFor computers with 8 to 23 GB of memoryUnknown size · Not available in the app.");
    expect(root.querySelector('[aria-label="Delete Parakeet full"]')).not.toBeNull();
    await press(root.querySelector('.models-row[data-key="parakeet-tdt-0.6b-v3"] .models-use'));
    expect(root.querySelector(".models-restarting")?.textContent).toBe("Dictation is restarting…");
  });

  it("ignores a stored version-1 check and then runs the check by itself once", async () => {
    const run = vi.fn(() => ({ version: 2, rtf: 0.04, median_ms: 2600, audio_s: 120, model_key: PARAKEET }));
    await draw({ get_machine_check: () => ({ version: 1, rtf: 0.1, median_ms: 1000, audio_s: 120, model_key: PARAKEET }), run_machine_check: run }, { devBuild: true });
    expect(run).not.toHaveBeenCalled();
    await press(root.querySelector(".models-advanced-toggle"));
    expect(run).toHaveBeenCalledTimes(1);
    expect(card(PARAKEET).querySelector(".models-speed")?.textContent).toBe("A 2 minute dictation takes about 3 seconds on this computer.");
    expect(root.querySelector(".models-check-again")).not.toBeNull();
    await press(root.querySelector(".models-advanced-toggle"));
    await press(root.querySelector(".models-advanced-toggle"));
    expect(run).toHaveBeenCalledTimes(1);
  });

  it("a failed self-run shows no failure, a failed run asked for does", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await draw({ run_machine_check: () => Promise.reject("boom") }, { devBuild: true });
    await press(root.querySelector(".models-advanced-toggle"));
    expect(root.querySelector(".models-check-hint")?.textContent).toBe("See how fast each model runs on this computer");
    await press(root.querySelector(".models-check-run"));
    expect(root.querySelector(".models-check-hint")?.textContent).toBe("The check could not run. Try again.");
  });

  it("offers the check only on Parakeet in use", async () => {
    await draw({ models_catalog: () => catalog({ parakeet: { active: false }, qwen: { installed: true, active: true } }) }, { devBuild: true });
    const fixed = { ...catalog({ parakeet: { active: false }, qwen: { installed: true, active: true } }), active_model_key: QWEN };
    render(null, root);
    await draw({ models_catalog: () => fixed, run_machine_check: vi.fn() }, { devBuild: true });
    await press(root.querySelector(".models-advanced-toggle"));
    expect(root.querySelector(".models-check-hint")?.textContent).toBe("The check runs on Parakeet once it is in use");
    expect((root.querySelector(".models-check-run") as HTMLButtonElement).disabled).toBe(true);
  });
});
