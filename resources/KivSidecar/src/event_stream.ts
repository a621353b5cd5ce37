// Reads the server-sent events of a streamed reply: blocks end at an empty line, lines at
// LF, CR LF or CR; "data:" lines are joined, "[DONE]" and empty data give no event, and a
// block whose data is not JSON fails the whole stream.
import { isObject, type Json } from "./json.js";

export class InvalidEventStream extends Error {
  constructor() {
    super("Kiv-Server returned an invalid event-stream response.");
  }
}

export class EventStreamReader {
  private buffer = "";
  private readonly decoder = new TextDecoder("utf-8");

  // Takes one piece of the body; returns the events of every block it completed.
  push(piece: Uint8Array | string): Json[] {
    this.buffer += typeof piece === "string" ? piece : this.decoder.decode(piece, { stream: true });
    return this.drain(false);
  }

  // The end of the body: a last block without its closing empty line still counts.
  finish(): Json[] {
    this.buffer += this.decoder.decode();
    return this.drain(true);
  }

  private drain(atEnd: boolean): Json[] {
    const events: Json[] = [];
    const lines: string[] = [];
    let start = 0;
    let index = 0;
    let consumed = 0;
    while (index < this.buffer.length) {
      const char = this.buffer[index];
      if (char !== "\n" && char !== "\r") {
        index += 1;
        continue;
      }
      // A CR at the very end may be the first half of a CR LF still on its way.
      if (char === "\r" && index + 1 === this.buffer.length && !atEnd) break;
      const line = this.buffer.slice(start, index);
      index += char === "\r" && this.buffer[index + 1] === "\n" ? 2 : 1;
      start = index;
      if (line === "") {
        const event = parseBlock(lines.splice(0));
        if (event !== undefined) events.push(event);
        consumed = index;
      } else {
        lines.push(line);
      }
    }
    if (atEnd) {
      if (start < this.buffer.length) lines.push(this.buffer.slice(start));
      const event = lines.some((line) => line.trim() !== "") ? parseBlock(lines) : undefined;
      if (event !== undefined) events.push(event);
      this.buffer = "";
    } else {
      this.buffer = this.buffer.slice(consumed);
    }
    return events;
  }
}

export function parseBlock(lines: string[]): Json | undefined {
  let type: string | undefined;
  const data: string[] = [];
  for (const line of lines) {
    if (line.startsWith(":")) continue;
    const colon = line.indexOf(":");
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? "" : line.slice(colon + 1);
    if (value.startsWith(" ")) value = value.slice(1);
    if (field === "event") type = value.trim();
    else if (field === "data") data.push(value);
  }
  const joined = data.join("\n").trim();
  if (joined === "" || joined === "[DONE]") return undefined;
  let parsed: Json;
  try {
    parsed = JSON.parse(joined) as Json;
  } catch {
    throw new InvalidEventStream();
  }
  if (type && isObject(parsed) && !("event" in parsed)) parsed.event = type;
  return parsed;
}

// The type of a parsed event: its `event`, else its `type`.
export function eventType(event: Json): string {
  if (!isObject(event)) return "";
  if (typeof event.event === "string") return event.event;
  return typeof event.type === "string" ? event.type : "";
}

// The event's fields: its `data` or `payload` object merged over the event itself.
export function eventFields(event: Json): Record<string, Json> {
  if (!isObject(event)) return {};
  const inner = isObject(event.data) ? event.data : isObject(event.payload) ? event.payload : {};
  return { ...event, ...inner };
}
