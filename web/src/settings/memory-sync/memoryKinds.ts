// Names of the synced objects on this computer and their kinds on the backend: "profile"
// and "dock" stay as they are, and a memory file "memory/<name>" becomes "memory-" followed
// by the lower-case hexadecimal of the UTF-8 bytes of its name.
export const INVALID_MEMORY_NAME = 'Invalid memory name';
export const INVALID_MEMORY_KIND = 'Invalid memory kind';

export const MEMORY_NAME_PREFIX = 'memory/';
const MEMORY_KIND_PREFIX = 'memory-';
const MAX_NAME_BYTES = 512;

const encoder = new TextEncoder();
const strictDecoder = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

export function isFixedName(name: string): name is 'profile' | 'dock' {
  return name === 'profile' || name === 'dock';
}

export function kindOfName(name: string): string {
  if (isFixedName(name)) return name;
  if (!name.startsWith(MEMORY_NAME_PREFIX)) throw new Error(INVALID_MEMORY_NAME);
  const bytes = encoder.encode(name.slice(MEMORY_NAME_PREFIX.length));
  if (bytes.length === 0 || bytes.length > MAX_NAME_BYTES) throw new Error(INVALID_MEMORY_NAME);
  return MEMORY_KIND_PREFIX + Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

export function nameOfKind(kind: string): string {
  if (isFixedName(kind)) return kind;
  const digits = kind.startsWith(MEMORY_KIND_PREFIX) ? kind.slice(MEMORY_KIND_PREFIX.length) : '';
  if (!/^(?:[0-9a-f]{2}){1,512}$/.test(digits)) throw new Error(INVALID_MEMORY_KIND);
  const bytes = Uint8Array.from(digits.match(/../g)!, (pair) => parseInt(pair, 16));
  try {
    return MEMORY_NAME_PREFIX + strictDecoder.decode(bytes);
  } catch {
    throw new Error(INVALID_MEMORY_KIND);
  }
}
