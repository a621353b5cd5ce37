// Small readers the command decoders share: each takes what the core answered and keeps
// only what has the expected kind.

export type Json = Record<string, unknown>;

export const isJson = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value);
export const objects = (value: unknown): Json[] => (Array.isArray(value) ? value.filter(isJson) : []);
export const text = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);
export const safeInteger = (value: unknown): number | undefined => (Number.isSafeInteger(value) ? (value as number) : undefined);
export const jsonOrUndefined = (value: unknown): Json | undefined => (isJson(value) ? value : undefined);
export const asIs = (value: unknown): unknown => value;
// An answer the page only awaits: nothing of it is read.
export const ignored = (): void => undefined;
