import { describe, expect, it } from "vitest";
import { EventStreamReader, InvalidEventStream } from "../src/event_stream.js";

function readAll(pieces: string[]) {
  const reader = new EventStreamReader();
  const events = pieces.flatMap((piece) => reader.push(new TextEncoder().encode(piece)));
  return [...events, ...reader.finish()];
}

describe("event stream blocks", () => {
  it.each([
    ["one block", ['data: {"a":1}\n\n'], [{ a: 1 }]],
    ["a block split over pieces", ['data: {"a"', ":1}\n", "\n"], [{ a: 1 }]],
    ["a CR LF split between its CR and LF", ['data: {"a":1}\r\n\r', '\ndata: {"b":2}\r\n\r\n'], [{ a: 1 }, { b: 2 }]],
    ["CR alone as line end", ['data: {"a":1}\r\r'], [{ a: 1 }]],
    ["the event line names an object without its own event", ['event: message.delta\ndata: {"delta":"x"}\n\n'], [{ delta: "x", event: "message.delta" }]],
    ["an object's own event wins", ['event: a\ndata: {"event":"b"}\n\n'], [{ event: "b" }]],
    ["data lines joined with a line feed", ['data: {"a":\ndata: 1}\n\n'], [{ a: 1 }]],
    ["[DONE], empty data and comments give nothing", [": keep-alive\n\ndata: [DONE]\n\ndata:\n\n"], []],
    ["a last block without its empty line still counts", ['data: {"a":1}\n\ndata: {"b":2}'], [{ a: 1 }, { b: 2 }]],
    ["multi-byte characters split between pieces", ['data: {"t":"\u00e9', '"}\n\n'], [{ t: "é" }]],
  ])("%s", (_name, pieces, expected) => {
    expect(readAll(pieces)).toEqual(expected);
  });

  it("splits a multi-byte character across byte pieces", () => {
    const bytes = new TextEncoder().encode('data: {"t":"€"}\n\n');
    const reader = new EventStreamReader();
    const events = [...reader.push(bytes.slice(0, 13)), ...reader.push(bytes.slice(13)), ...reader.finish()];
    expect(events).toEqual([{ t: "€" }]);
  });

  it("fails on data that is not JSON, after the blocks before it", () => {
    const reader = new EventStreamReader();
    expect(reader.push('data: {"a":1}\n\n')).toEqual([{ a: 1 }]);
    expect(() => reader.push("data: {oops\n\n")).toThrow(InvalidEventStream);
  });
});
