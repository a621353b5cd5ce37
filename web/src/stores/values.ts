// Small readers for stored JSON of unknown shape.

export type JsonObject = Record<string, unknown>;

export function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function textOr<T>(value: unknown, fallback: T): string | T {
  return typeof value === 'string' ? value : fallback;
}

export function nonBlank(value: unknown): string | undefined {
  return typeof value === 'string' && value.trim() !== '' ? value : undefined;
}

export function safeInteger(value: unknown): number | undefined {
  return Number.isSafeInteger(value) ? (value as number) : undefined;
}

export function finiteNumber(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

// An ISO text that parses as a time, else `fallback`.
export function isoOr(value: unknown, fallback: string): string {
  return typeof value === 'string' && !Number.isNaN(Date.parse(value)) ? value : fallback;
}

// Copies the listed keys that hold texts.
export function copyTexts(source: JsonObject, target: JsonObject, keys: readonly string[]): void {
  for (const key of keys) {
    if (typeof source[key] === 'string') target[key] = source[key];
    else delete target[key];
  }
}

// Sets the key to the value; an undefined value removes the key instead.
export function setOrDelete(target: JsonObject, key: string, value: unknown): void {
  if (value === undefined) delete target[key];
  else target[key] = value;
}

export function randomId(): string {
  return globalThis.crypto.randomUUID();
}
