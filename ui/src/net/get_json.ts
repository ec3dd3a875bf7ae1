// GET requests to outside web services with JSON replies. What comes back is outside input: the
// request ends at a time-out, the reply is read only up to a size limit, and its nesting is
// checked before the JSON parser sees it, so a hostile or broken answer fails as a value.

export type FetchReply = {
  ok: boolean;
  status: number;
  body?: ReadableStream<Uint8Array> | null;
  text(): Promise<string>;
};

export type Fetcher = (url: string, init: { signal: AbortSignal }) => Promise<FetchReply>;

export const REPLY_LIMIT_BYTES = 1 << 20;
export const JSON_DEPTH_LIMIT = 32;
export const REQUEST_TIMEOUT_MS = 10_000;

export const defaultFetcher: Fetcher = (url, init) => fetch(url, init);

/** False when arrays and objects nest deeper than `limit` (brackets inside strings don't count). */
export function jsonDepthWithin(text: string, limit: number = JSON_DEPTH_LIMIT): boolean {
  let depth = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 0x5c) i++; // backslash: skip the escaped character
      else if (c === 0x22) inString = false;
    } else if (c === 0x22) inString = true;
    else if (c === 0x7b || c === 0x5b) {
      if (++depth > limit) return false;
    } else if (c === 0x7d || c === 0x5d) depth--;
  }
  return true;
}

async function readLimited(reply: FetchReply, limit: number, signal: AbortSignal): Promise<string> {
  const reader = reply.body?.getReader?.();
  if (!reader) {
    const text = await reply.text();
    if (text.length > limit) throw new Error("reply too large");
    return text;
  }
  const chunks: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    if (signal.aborted) throw new Error("request timed out");
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > limit) {
      void reader.cancel().catch(() => {});
      throw new Error("reply too large");
    }
    chunks.push(value);
  }
  const all = new Uint8Array(size);
  let at = 0;
  for (const c of chunks) {
    all.set(c, at);
    at += c.byteLength;
  }
  return new TextDecoder().decode(all);
}

export type JsonReply = { ok: boolean; status: number; body: unknown };

/**
 * One GET: resolves with the status and, for a success, the parsed body; rejects on a network
 * failure, the time-out, a reply over the size limit, nesting over the depth limit or bad JSON.
 */
export async function getJson(
  url: string,
  options: { fetch?: Fetcher; timeoutMs?: number; limitBytes?: number } = {},
): Promise<JsonReply> {
  const fetcher = options.fetch ?? defaultFetcher;
  const abort = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      abort.abort();
      reject(new Error("request timed out"));
    }, options.timeoutMs ?? REQUEST_TIMEOUT_MS);
  });
  try {
    return await Promise.race([
      (async () => {
        const reply = await fetcher(url, { signal: abort.signal });
        if (!reply.ok) return { ok: false, status: reply.status, body: null };
        const text = await readLimited(reply, options.limitBytes ?? REPLY_LIMIT_BYTES, abort.signal);
        if (!jsonDepthWithin(text)) throw new Error("reply nested too deeply");
        return { ok: true, status: reply.status, body: JSON.parse(text) as unknown };
      })(),
      expired,
    ]);
  } finally {
    clearTimeout(timer);
  }
}
