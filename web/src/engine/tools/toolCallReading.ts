// Reading a tool call out of a "tool_call.created" event (id, name and arguments from the
// places the different producers put them) and removing junk argument keys.
import { isObject, type JsonObject } from '../../stores/values';
import { parseBoundedJson } from '../../bridge/boundedDepth';

export interface ReadToolCall {
  id: string;
  name: string;
  arguments: JsonObject;
  rawPayload: JsonObject;
  // Set when the arguments were given but are not one JSON object (a cut stream, an array).
  unreadableArguments: boolean;
}

let sequence = 0;

const text = (value: unknown): string | undefined => (typeof value === 'string' && value !== '' ? value : undefined);

export function toolRegistryName(name: string): string {
  return name.trim().replace(/-/g, '_').toLowerCase();
}

function readArguments(value: unknown): { value: JsonObject; unreadable: boolean } {
  if (isObject(value)) return { value, unreadable: false };
  if (value === undefined || value === null) return { value: {}, unreadable: false };
  if (typeof value === 'string') {
    if (value.trim() === '') return { value: {}, unreadable: false };
    try {
      const parsed = parseBoundedJson(value);
      if (isObject(parsed)) return { value: parsed, unreadable: false };
    } catch {
      // a cut or malformed text: refused below
    }
  }
  return { value: {}, unreadable: true };
}

export function readToolCall(event: unknown): ReadToolCall | undefined {
  if (!isObject(event) || event.type !== 'tool_call.created') return undefined;
  const payload = isObject(event.payload) ? event.payload : {};
  const tool = isObject(payload.tool) ? payload.tool : {};
  const fn = isObject(payload.function) ? payload.function : isObject(tool.function) ? tool.function : {};
  sequence += 1;
  const id = text(payload.toolCallId) ?? text(payload.id) ?? text(tool.id) ?? text(event.id) ?? `tool-${typeof event.sequence === 'number' ? event.sequence : sequence}`;
  const rawName = [payload.toolName, payload.name, tool.name, fn.name].find((value) => typeof value === 'string' && value.trim() !== '');
  if (typeof rawName !== 'string') return undefined;
  const given = ['arguments', 'args', 'input'].map((key) => payload[key]).find((value) => value !== undefined) ?? tool.arguments ?? fn.arguments;
  const args = readArguments(given);
  return { id, name: toolRegistryName(rawName), arguments: args.value, rawPayload: payload, unreadableArguments: args.unreadable };
}

const JUNK_KEY = /["':{}]/;

function withoutJunkKeys(value: JsonObject, path: string, notes: string[]): JsonObject {
  const kept: JsonObject = {};
  let removed = false;
  for (const [key, entry] of Object.entries(value)) {
    if (key.trim() === '' || JUNK_KEY.test(key)) removed = true;
    else kept[key] = entry;
  }
  if (removed) notes.push(`${path} junk key removed`);
  return kept;
}

// Drops keys that are blank or hold a brace, colon or quote: the remains of a model that
// wrote JSON into a key. `batch_ops` also cleans each operation of its `ops` list.
export function repairToolArguments(name: string, args: JsonObject): { arguments: JsonObject; notes: string[] } {
  const notes: string[] = [];
  const repaired = withoutJunkKeys(args, 'arguments', notes);
  if (name === 'batch_ops' && Array.isArray(repaired.ops)) {
    repaired.ops = repaired.ops.map((op, index) => (isObject(op) ? withoutJunkKeys(op, `ops[${index}]`, notes) : op));
  }
  return { arguments: repaired, notes };
}
