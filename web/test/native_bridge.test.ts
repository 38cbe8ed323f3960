import { describe, expect, it } from "vitest";

import { createNativeBridge } from "../src/bridge";
import { BRIDGE_MISSING } from "../src/bridge/native";

describe("the native bridge", () => {
  it("passes calls and their error values through the injected global", async () => {
    const sent: [string, object][] = [];
    const native = {
      invoke: (name: string, args: object) => {
        sent.push([name, args]);
        return name === "get_state" ? Promise.resolve({ ok: 1 }) : Promise.reject({ code: "busy", detail: "x" });
      },
      listen: () => () => {},
    };
    const bridge = createNativeBridge(() => native);
    await expect(bridge.invoke("get_state")).resolves.toEqual({ ok: 1 });
    await expect(bridge.invoke("recordings_list", { limit: 2 })).rejects.toEqual({ code: "busy", detail: "x" });
    expect(sent).toEqual([
      ["get_state", {}],
      ["recordings_list", { limit: 2 }],
    ]);
  });

  it("unsubscribes once however often the page asks", () => {
    let stops = 0;
    const handlers: ((p: unknown) => void)[] = [];
    const native = {
      invoke: () => Promise.resolve(null),
      listen: (_event: string, handler: (p: unknown) => void) => {
        handlers.push(handler);
        return () => {
          stops += 1;
        };
      },
    };
    const seen: unknown[] = [];
    const stop = createNativeBridge(() => native).listen("check_updates", (p) => seen.push(p));
    handlers[0]({ manual: true });
    stop();
    stop();
    expect(seen).toEqual([{ manual: true }]);
    expect(stops).toBe(1);
  });

  it("rejects when the page has no bridge", async () => {
    await expect(createNativeBridge(() => undefined).invoke("get_state")).rejects.toBe(BRIDGE_MISSING);
  });
});
