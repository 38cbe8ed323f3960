// A hotkey tap that could not be installed, or that the guard took off for
// good, needs a relaunch: the banners say so, and grant nothing.
import { describe, expect, it } from "vitest";

import { bannerText } from "../src/views/manage/banners";
import { degradedBanner } from "../src/texts/hud_texts";

describe("the banner of a hotkey that could not start", () => {
  it("says the hotkey could not start and offers the relaunch", () => {
    const manage = bannerText("accessibility_restart", null);
    expect(manage.headline).toBe("The hotkey could not start. Relaunch Brindor to try again.");
    expect(manage.action.does).toBe("relaunch");
    const hud = degradedBanner("accessibility_restart");
    expect(hud.title).toBe("The hotkey could not start.");
    expect(hud.button?.target).toEqual({ restart: true });
    for (const text of [manage.headline, hud.title, hud.detail]) expect(text).not.toMatch(/[Pp]ermission/);
  });
});
