// One call of the model: a POST to Kiv-Server's /api/responses asking for an event stream,
// read block by block. Every failure is thrown as a ModelCallError carrying its envelope.
import { EventStreamReader, InvalidEventStream } from "./event_stream.js";
import { httpError, streamErrors, type Envelope } from "./envelope.js";
import type { Json, JsonObject } from "./json.js";

export const APP_VERSION = "0.10.0";

export interface StreamTiming {
  openMs: number; // the reply's status and headers must arrive within this
  idleMs: number; // and then each piece of the body within this of the one before
}
export const DEFAULT_STREAM_TIMING: StreamTiming = { openMs: 120_000, idleMs: 300_000 };

export interface ModelRequest {
  serverUrl: string;
  token: string;
  installationId: string;
  turnId: string;
  body: JsonObject;
}

export class ModelCallError extends Error {
  constructor(readonly envelope: Envelope) {
    super(envelope.message);
  }
}

export function responsesUrl(serverUrl: string): string {
  let base = serverUrl.trim().replace(/\/+$/, "");
  if (base.endsWith("/v1")) base = base.slice(0, -3);
  return `${base}/api/responses`;
}

export function requestHeaders(request: ModelRequest): Record<string, string> {
  return {
    Accept: "text/event-stream",
    "Content-Type": "application/json",
    Authorization: `Bearer ${request.token.trim()}`,
    "x-kiv-installation-id": request.installationId.trim(),
    "x-kiv-app-version": APP_VERSION,
    "x-kiv-turn-id": request.turnId,
  };
}

// Resolves with the promise's value, or rejects with the envelope when the time runs out or
// the signal aborts first.
async function within<T>(work: Promise<T>, ms: number, onTimeout: () => Envelope, signal: AbortSignal): Promise<T> {
  let timer: NodeJS.Timeout | undefined;
  let onAbort: (() => void) | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new ModelCallError(onTimeout())), ms);
    onAbort = () => reject(new ModelCallError(streamErrors.cancelled()));
    if (signal.aborted) onAbort();
    else signal.addEventListener("abort", onAbort, { once: true });
  });
  try {
    return await Promise.race([work, limit]);
  } finally {
    clearTimeout(timer);
    if (onAbort) signal.removeEventListener("abort", onAbort);
  }
}

// A cancel closes the connection, which also fails the pending read: the cancel names it.
function settledFailure(error: unknown, signal: AbortSignal, otherwise: () => Envelope): ModelCallError {
  if (signal.aborted) return new ModelCallError(streamErrors.cancelled());
  return error instanceof ModelCallError ? error : new ModelCallError(otherwise());
}

// The events of one streamed reply, in order. Aborting `signal` closes the connection.
export async function* streamModelCall(
  request: ModelRequest,
  signal: AbortSignal,
  timing: StreamTiming = DEFAULT_STREAM_TIMING,
): AsyncGenerator<Json> {
  if (request.token.trim() === "") throw new ModelCallError(streamErrors.authRequired());
  const connection = new AbortController();
  const closeConnection = () => connection.abort();
  signal.addEventListener("abort", closeConnection, { once: true });
  try {
    let reply: Response;
    try {
      const sent = fetch(responsesUrl(request.serverUrl), {
        method: "POST",
        headers: requestHeaders(request),
        body: JSON.stringify(request.body),
        signal: connection.signal,
      });
      sent.catch(() => undefined);
      reply = await within(sent, timing.openMs, streamErrors.openTimeout, signal);
    } catch (error) {
      throw settledFailure(error, signal, streamErrors.network);
    }
    if (reply.status < 200 || reply.status > 299) {
      const body = await within(reply.text(), timing.openMs, streamErrors.failed, signal).catch(() => "");
      throw new ModelCallError(httpError(reply.status, body));
    }
    if (!reply.body) throw new ModelCallError(streamErrors.failed());
    const reader = reply.body.getReader();
    const blocks = new EventStreamReader();
    try {
      for (;;) {
        const piece = within(reader.read(), timing.idleMs, streamErrors.idleTimeout, signal);
        let next: ReadableStreamReadResult<Uint8Array>;
        try {
          next = await piece;
        } catch (error) {
          throw settledFailure(error, signal, streamErrors.failed);
        }
        const events = next.done ? blocks.finish() : blocks.push(next.value);
        for (const event of events) yield event;
        if (next.done) return;
      }
    } catch (error) {
      if (error instanceof InvalidEventStream) throw new ModelCallError(streamErrors.invalid());
      throw error;
    } finally {
      reader.cancel().catch(() => undefined);
    }
  } finally {
    signal.removeEventListener("abort", closeConnection);
    connection.abort();
  }
}
