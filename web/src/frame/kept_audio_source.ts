// Kept audio as a playable object URL. The media element of the window loads
// only http(s), blob and file addresses, so the kept-audio scheme's file is
// read with fetch (range by range where the scheme answers in parts) and
// played from a Blob.
import { useEffect, useState } from "preact/hooks";

type Fetcher = (input: string, init?: RequestInit) => Promise<Response>;

export const OK = 200;
export const PARTIAL = 206;

export interface Part {
  first: number;
  last: number;
  total: number;
}

// "bytes first-last/total"; null when the value is anything else.
export function partOf(reply: Response): Part | null {
  const match = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(reply.headers.get("Content-Range")?.trim() ?? "");
  if (!match) return null;
  const [first, last, total] = match.slice(1).map(Number);
  return last >= first && last < total ? { first, last, total } : null;
}

function contentType(reply: Response): string {
  return reply.headers.get("Content-Type") ?? "";
}

// The whole file at `address`, typed as the scheme answered it.
export async function fetchKeptAudio(address: string, signal?: AbortSignal, fetcher: Fetcher = fetch): Promise<Blob> {
  const first = await fetcher(address, { signal });
  const type = contentType(first);
  if (first.status === OK) return new Blob([await first.arrayBuffer()], { type });
  if (first.status !== PARTIAL) throw new Error(`kept audio: ${address} answered ${first.status}`);
  let part = partOf(first);
  if (!part || part.first !== 0) throw new Error(`kept audio: ${address} answered a part that does not start the file`);
  const { total } = part;
  const parts: ArrayBuffer[] = [await first.arrayBuffer()];
  while (part.last + 1 < total) {
    const from = part.last + 1;
    const reply = await fetcher(address, { signal, headers: { Range: `bytes=${from}-` } });
    const next = reply.status === PARTIAL ? partOf(reply) : null;
    if (!next || next.first !== from || next.total !== total) {
      throw new Error(`kept audio: ${address} answered ${reply.status} for the bytes from ${from}`);
    }
    parts.push(await reply.arrayBuffer());
    part = next;
  }
  const blob = new Blob(parts, { type });
  if (blob.size !== total) throw new Error(`kept audio: ${address} gave ${blob.size} of ${total} bytes`);
  return blob;
}

export interface KeptAudio {
  url: string | null;
  failed: boolean;
}

const NOTHING: KeptAudio = { url: null, failed: false };

// The object URL of the file at `address` once it is read, revoked when the
// address changes or the caller goes away; `failed` when it cannot be read.
export function useKeptAudio(address: string | null, fetcher?: Fetcher): KeptAudio {
  const [read, setRead] = useState<KeptAudio & { address: string | null }>({ ...NOTHING, address: null });
  useEffect(() => {
    if (address === null) return;
    const abort = new AbortController();
    let url: string | null = null;
    fetchKeptAudio(address, abort.signal, fetcher).then(
      (blob) => {
        if (abort.signal.aborted) return;
        url = URL.createObjectURL(blob);
        setRead({ address, url, failed: false });
      },
      (error: unknown) => {
        if (abort.signal.aborted) return;
        console.warn("kept audio:", error);
        setRead({ address, url: null, failed: true });
      },
    );
    return () => {
      abort.abort();
      if (url !== null) URL.revokeObjectURL(url);
    };
  }, [address, fetcher]);
  // An answer for an earlier address is never handed out.
  return read.address === address && address !== null ? { url: read.url, failed: read.failed } : NOTHING;
}
