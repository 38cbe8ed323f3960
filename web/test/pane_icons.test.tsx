import { render } from "preact";
import { describe, expect, it } from "vitest";

import { PANE_ICONS } from "../src/components/icons";
import { PANES } from "../src/views/settings/panes";

describe("settings pane icons", () => {
  it("every pane has an icon of its own, drawn in the bundle", () => {
    const drawn = PANES.map((pane) => {
      const root = document.createElement("div");
      const icon = PANE_ICONS[pane.id];
      if (!icon) return `${pane.id}: none`;
      render(icon(), root);
      const svg = root.querySelector("svg");
      expect(svg?.querySelector("[href], image, use")).toBeNull();
      return svg ? svg.innerHTML : `${pane.id}: no svg`;
    });
    expect(drawn.filter((d) => d.includes(": "))).toEqual([]);
    expect(new Set(drawn).size).toBe(PANES.length);
  });
});
