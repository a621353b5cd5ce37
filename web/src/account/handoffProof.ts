// The proof that ties every call of one hand-off to this page: a secret verifier kept in
// memory and its SHA-256 challenge, sent once at the start.
import { DesktopBreloAuthError } from './breloErrors';

// The secure random source and digest the page uses; tests hand in their own.
export interface SecureSource {
  randomBytes?(length: number): Uint8Array;
  sha256?(data: Uint8Array<ArrayBuffer>): Promise<ArrayBuffer | Uint8Array>;
  randomUUID?(): string;
}

export const VERIFIER_BYTES = 32;

export function browserSecureSource(): SecureSource {
  const crypto = globalThis.crypto;
  const source: SecureSource = {};
  if (typeof crypto?.getRandomValues === 'function') {
    source.randomBytes = (length) => crypto.getRandomValues(new Uint8Array(length));
  }
  if (typeof crypto?.subtle?.digest === 'function') {
    source.sha256 = (data) => crypto.subtle.digest('SHA-256', data);
  }
  if (typeof crypto?.randomUUID === 'function') source.randomUUID = () => crypto.randomUUID();
  return source;
}

export function base64UrlEncode(bytes: Uint8Array): string {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function unavailable(): DesktopBreloAuthError {
  return new DesktopBreloAuthError('Secure browser authentication is unavailable in this runtime.', 'secure_random_unavailable');
}

export async function createHandoffProof(source: SecureSource = browserSecureSource()): Promise<{ verifier: string; challenge: string }> {
  if (!source.randomBytes || !source.sha256) throw unavailable();
  const bytes = source.randomBytes(VERIFIER_BYTES);
  if (!bytes || bytes.length < VERIFIER_BYTES) {
    throw new DesktopBreloAuthError('The browser authentication handoff did not contain enough entropy.', 'handoff_entropy_too_short');
  }
  const verifier = base64UrlEncode(bytes.subarray(0, VERIFIER_BYTES));
  const digest = await source.sha256(new TextEncoder().encode(verifier));
  return { verifier, challenge: base64UrlEncode(new Uint8Array(digest)) };
}

// A new id for the exchange: a random UUID, else 24 secure random bytes in Base64url.
export function newExchangeRequestId(source: SecureSource = browserSecureSource()): string {
  if (source.randomUUID) return source.randomUUID();
  if (source.randomBytes) {
    const bytes = source.randomBytes(24);
    if (bytes && bytes.length >= 24) return base64UrlEncode(bytes.subarray(0, 24));
  }
  throw unavailable();
}
