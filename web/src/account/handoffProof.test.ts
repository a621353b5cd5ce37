import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { browserSecureSource, createHandoffProof, newExchangeRequestId } from './handoffProof';

describe('createHandoffProof', () => {
  it('makes a 43-character Base64url verifier and its S256 challenge', async () => {
    const { verifier, challenge } = await createHandoffProof();
    expect(verifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(challenge).toBe(createHash('sha256').update(verifier, 'utf8').digest('base64url'));
    expect((await createHandoffProof()).verifier).not.toBe(verifier);
  });

  it.each([
    ['no random source', { sha256: browserSecureSource().sha256 }, 'secure_random_unavailable'],
    ['no digest', { randomBytes: browserSecureSource().randomBytes }, 'secure_random_unavailable'],
    ['fewer than 32 bytes', { ...browserSecureSource(), randomBytes: () => new Uint8Array(31) }, 'handoff_entropy_too_short'],
  ])('%s', async (_name, source, code) => {
    await expect(createHandoffProof(source)).rejects.toMatchObject({ name: 'DesktopBreloAuthError', code });
  });

  it('names an exchange by a UUID, else by 24 random bytes', () => {
    expect(newExchangeRequestId()).toMatch(/^[0-9a-f-]{36}$/);
    expect(newExchangeRequestId({ randomBytes: (n) => new Uint8Array(n).fill(255) })).toBe('_'.repeat(32));
    expect(() => newExchangeRequestId({})).toThrow(expect.objectContaining({ code: 'secure_random_unavailable' }));
  });
});
