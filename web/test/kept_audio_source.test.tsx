import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { fetchKeptAudio, useKeptAudio } from "../src/frame/kept_audio_source";

const ADDRESS = "brindor-audio://localhost/recordings/rec_a/mix.m4a";
const TYPE = { "Content-Type": "audio/mp4" };

// A file served as the scheme serves one over its limit: parts of at most `step` bytes.
function partialServer(file: Uint8Array, step: number) {
  const asked: (string | null)[] = [];
  const fetcher = vi.fn(async (_address: string, init?: RequestInit) => {
    const range = (init?.headers as Record<string, string> | undefined)?.Range ?? null;
    asked.push(range);
    const from = range ? Number(/^bytes=(\d+)-$/.exec(range)![1]) : 0;
    const last = Math.min(file.length, from + step) - 1;
    return new Response(file.slice(from, last + 1), {
      status: 206,
      headers: { ...TYPE, "Content-Range": `bytes ${from}-${last}/${file.length}` },
    });
  });
  return { fetcher, asked };
}

async function bytesOf(blob: Blob) {
  return [...new Uint8Array(await blob.arrayBuffer())];
}

describe("fetchKeptAudio", () => {
  it("keeps a whole reply as one typed blob", async () => {
    const fetcher = vi.fn(async () => new Response(new Uint8Array([5, 6, 7]), { status: 200, headers: { "Content-Type": "audio/wav" } }));
    const blob = await fetchKeptAudio(ADDRESS, undefined, fetcher);
    expect([blob.type, await bytesOf(blob)]).toEqual(["audio/wav", [5, 6, 7]]);
    expect(fetcher).toHaveBeenCalledTimes(1);
  });

  it("asks on from each part's end and stitches the parts in order", async () => {
    const file = Uint8Array.from({ length: 10 }, (_, i) => i * 3);
    const { fetcher, asked } = partialServer(file, 4);
    const blob = await fetchKeptAudio(ADDRESS, undefined, fetcher);
    expect(asked).toEqual([null, "bytes=4-", "bytes=8-"]);
    expect(await bytesOf(blob)).toEqual([...file]);
    expect(blob.type).toBe("audio/mp4");
  });

  const part = (status: number, range?: string) =>
    new Response(new Uint8Array([1, 2]), { status, headers: range ? { ...TYPE, "Content-Range": range } : TYPE });

  it.each([
    ["a refusal", [new Response(null, { status: 404 })]],
    ["a first part from the middle", [part(206, "bytes 2-3/6")]],
    ["a part without its range", [part(206)]],
    ["a later part that is not the next one", [part(206, "bytes 0-1/6"), part(206, "bytes 4-5/6")]],
    ["a later whole reply", [part(206, "bytes 0-1/6"), part(200)]],
    ["a file that changed length", [part(206, "bytes 0-1/6"), part(206, "bytes 2-3/8")]],
    ["a part longer than its range", [part(206, "bytes 0-0/2"), part(206, "bytes 1-1/2")]],
  ])("fails on %s", async (_name, replies) => {
    const fetcher = vi.fn();
    for (const reply of replies) fetcher.mockResolvedValueOnce(reply);
    await expect(fetchKeptAudio(ADDRESS, undefined, fetcher)).rejects.toThrow();
  });

  it("fails when the scheme cannot be reached", async () => {
    const fetcher = vi.fn(async () => {
      throw new TypeError("Load failed");
    });
    await expect(fetchKeptAudio(ADDRESS, undefined, fetcher)).rejects.toThrow("Load failed");
  });
});

describe("useKeptAudio", () => {
  let root: HTMLElement;
  let made: number;
  let revoked: string[];
  let seen: { url: string | null; failed: boolean }[];

  beforeEach(() => {
    root = document.createElement("div");
    made = 0;
    revoked = [];
    seen = [];
    vi.spyOn(URL, "createObjectURL").mockImplementation(() => `blob:kept/${++made}`);
    vi.spyOn(URL, "revokeObjectURL").mockImplementation((url: string) => void revoked.push(url));
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => {
    render(null, root);
    vi.restoreAllMocks();
  });

  const whole = vi.fn(async (address: string) =>
    address.endsWith("gone.m4a") ? new Response(null, { status: 404 }) : new Response(new Uint8Array([1]), { status: 200, headers: TYPE }),
  );

  function Probe({ address }: { address: string | null }) {
    seen.push(useKeptAudio(address, whole));
    return null;
  }
  const show = async (address: string | null) => {
    await act(() => render(<Probe address={address} />, root));
    await act(async () => {
      await new Promise((done) => setTimeout(done, 0));
    });
  };
  const last = () => seen[seen.length - 1];

  it("hands out the URL once read, and revokes it when the address changes and on unmount", async () => {
    await show("brindor-audio://localhost/recordings/rec_a/mix.m4a");
    expect(last()).toEqual({ url: "blob:kept/1", failed: false });
    await show("brindor-audio://localhost/recordings/rec_b/mix.m4a");
    expect(revoked).toEqual(["blob:kept/1"]);
    expect(seen.slice(seen.findIndex((s) => s.url === "blob:kept/1") + 1).map((s) => s.url)).not.toContain("blob:kept/1");
    expect(last()).toEqual({ url: "blob:kept/2", failed: false });
    await act(() => render(null, root));
    expect(revoked).toEqual(["blob:kept/1", "blob:kept/2"]);
  });

  it("says failed when the file cannot be read, and nothing for no address", async () => {
    await show("brindor-audio://localhost/recordings/rec_a/gone.m4a");
    expect(last()).toEqual({ url: null, failed: true });
    await show(null);
    expect(last()).toEqual({ url: null, failed: false });
    expect(URL.createObjectURL).not.toHaveBeenCalled();
  });

  it("drops an answer that comes after the address changed", async () => {
    let answer: (reply: Response) => void = () => {};
    const slow = vi.fn(() => new Promise<Response>((done) => (answer = done)));
    function Slow({ address }: { address: string }) {
      seen.push(useKeptAudio(address, slow));
      return null;
    }
    await act(() => render(<Slow address="brindor-audio://localhost/recordings/rec_a/mix.m4a" />, root));
    const first = answer;
    await act(() => render(<Slow address="brindor-audio://localhost/recordings/rec_b/mix.m4a" />, root));
    await act(async () => first(new Response(new Uint8Array([1]), { status: 200, headers: TYPE })));
    expect(URL.createObjectURL).not.toHaveBeenCalled();
    expect(last()).toEqual({ url: null, failed: false });
  });
});
