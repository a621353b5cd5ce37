import { describe, expect, it } from 'vitest';
import { installFakeTransport, removeTransport } from '../testing/fakeTransport';
import { decodeClaim, decodeHarnessSnapshot, decodeProfileText, harnessCommand } from './harnessCommands';

describe('harness command answers', () => {
  it.each([
    ['not an object', [1], undefined],
    ['no epoch', { requestId: 'r', phase: 'answer' }, undefined],
    ['an epoch below one', { requestId: 'r', phase: 'answer', claimEpoch: 0 }, undefined],
    ['a fractional epoch', { requestId: 'r', phase: 'answer', claimEpoch: 1.5 }, undefined],
    ['a request id that is not text', { requestId: 3, phase: 'answer', claimEpoch: 1 }, undefined],
    ['a claim', { requestId: 'r', phase: 'answer', claimEpoch: 2, extra: true }, { requestId: 'r', phase: 'answer', claimEpoch: 2 }],
  ])('a claim with %s', (_name, answer, expected) => {
    expect(decodeClaim(answer)).toEqual(expected);
  });

  it('reads a profile as its text, else empty', () => {
    expect([{ text: 'I animate.' }, { text: 3 }, 'I animate.', null].map(decodeProfileText)).toEqual(['I animate.', '', '', '']);
  });

  it('reads a snapshot: lists hold only objects, members of the wrong kind are left out, the rest kept', () => {
    expect(decodeHarnessSnapshot('closed')).toBeUndefined();
    expect(
      decodeHarnessSnapshot({
        sessionId: 'S',
        generation: 2,
        lastSequence: 1.5,
        toolExecution: 'elsewhere',
        activeTurn: 'running',
        uiProjection: [{ type: 'usage' }, 'text', null],
        controls: {},
        plan: { id: 'p' },
      }),
    ).toEqual({
      sessionId: 'S',
      generation: 2,
      plan: { id: 'p' },
      clientConfig: {},
      uiProjection: [{ type: 'usage' }],
      controls: [],
      clientRequests: [],
      pendingQuestions: [],
      backgroundAgents: [],
    });
  });

  it('sends the arguments as given and hands back the decoded answer', async () => {
    const fake = installFakeTransport(() => ({ requestId: 'r', phase: 'tool', claimEpoch: 0 }));
    try {
      await expect(harnessCommand('harness_claim_client_tool', { sessionId: 'S', generation: 1, requestId: 'r', clientInstanceId: 'c' })).resolves.toBeUndefined();
      expect(fake.calls).toEqual([{ cmd: 'harness_claim_client_tool', args: { sessionId: 'S', generation: 1, requestId: 'r', clientInstanceId: 'c' } }]);
    } finally {
      removeTransport();
    }
  });
});
