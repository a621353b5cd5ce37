import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterEach, describe, expect, it } from "vitest";
import type { Json } from "../src/json.js";
import { ModelCallError, responsesUrl, streamModelCall, type ModelRequest } from "../src/model_call.js";

let server: Server | undefined;
afterEach(() => new Promise<void>((resolve) => (server ? server.close(() => resolve()) : resolve())));

async function serve(handler: (request: IncomingMessage, response: ServerResponse) => void): Promise<string> {
  server = createServer(handler);
  await new Promise<void>((resolve) => server!.listen(0, "127.0.0.1", resolve));
  return `http://127.0.0.1:${(server!.address() as AddressInfo).port}`;
}

const request = (serverUrl: string, token = "tok"): ModelRequest => ({
  serverUrl,
  token,
  installationId: " inst ",
  turnId: "run-1",
  body: { model: "m" },
});

async function collect(req: ModelRequest, timing = { openMs: 5_000, idleMs: 5_000 }, signal = new AbortController().signal) {
  const events: Json[] = [];
  for await (const event of streamModelCall(req, signal, timing)) events.push(event);
  return events;
}

async function failure(promise: Promise<unknown>): Promise<string> {
  try {
    await promise;
  } catch (error) {
    if (error instanceof ModelCallError) return error.envelope.code;
    throw error;
  }
  throw new Error("no failure");
}

describe("model calls", () => {
  it("posts the body with the backend headers and reads the streamed events", async () => {
    let seen: IncomingMessage | undefined;
    let body = "";
    const url = await serve((req, res) => {
      seen = req;
      req.on("data", (piece) => (body += piece));
      req.on("end", () => {
        res.writeHead(200, { "Content-Type": "text/event-stream" });
        res.write('data: {"event":"message.delta","delta":"a"}\n\n');
        res.end("data: [DONE]\n\n");
      });
    });
    expect(await collect(request(url + "/v1/"))).toEqual([{ event: "message.delta", delta: "a" }]);
    expect(seen!.url).toBe("/api/responses");
    expect(seen!.headers).toMatchObject({
      accept: "text/event-stream",
      authorization: "Bearer tok",
      "x-kiv-installation-id": "inst",
      "x-kiv-app-version": "0.10.0",
      "x-kiv-turn-id": "run-1",
    });
    expect(JSON.parse(body)).toEqual({ model: "m" });
  });

  it.each([
    ["a refusal", (res: ServerResponse) => res.writeHead(503).end("busy"), "server_error"],
    ["data that is not JSON", (res: ServerResponse) => res.writeHead(200).end("data: nope\n\n"), "invalid_response"],
    ["no reply in time", () => undefined, "stream_open_timeout"],
    ["a stream that goes silent", (res: ServerResponse) => res.writeHead(200).write(": open\n\n"), "stream_idle_timeout"],
  ])("fails on %s", async (_name, reply, code) => {
    const url = await serve((_req, res) => reply(res));
    expect(await failure(collect(request(url), { openMs: 300, idleMs: 300 }))).toBe(code);
    server!.closeAllConnections();
  });

  it("refuses a blank token before sending", async () => {
    let called = false;
    const url = await serve((_req, res) => ((called = true), res.end()));
    expect(await failure(collect(request(url, "  ")))).toBe("auth_required");
    expect(called).toBe(false);
  });

  it("closes the connection when cancelled", async () => {
    let closed: Promise<void> | undefined;
    const url = await serve((_req, res) => {
      closed = new Promise((resolve) => res.on("close", () => resolve()));
      res.writeHead(200).write('data: {"delta":"x"}\n\n');
    });
    const abort = new AbortController();
    const events: Json[] = [];
    const done = failure(
      (async () => {
        for await (const event of streamModelCall(request(url), abort.signal, { openMs: 5_000, idleMs: 5_000 })) {
          events.push(event);
          abort.abort();
        }
      })(),
    );
    expect(await done).toBe("stream_cancelled");
    await closed;
    expect(events).toEqual([{ delta: "x" }]);
  });

  it("drops a trailing /v1 of the server address", () => {
    expect(responsesUrl(" https://kiv.example/v1/ ")).toBe("https://kiv.example/api/responses");
  });
});
