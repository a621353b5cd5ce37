import { describe, expect, it } from 'vitest';
import type { ThreadTurn } from './threadTurns';
import { DEFAULT_TURN_HEIGHT_PX, drawnRange, estimatedHeight, rangeBetween, settledEstimate, slotOffsets, turnHoldsCollaborator, turnSearchText } from './turnWindow';

const keys = ['a', 'b', 'c', 'd', 'e'];

describe('turn slots', () => {
  it('places measured turns at their heights and the others at the mean of the measured', () => {
    const measured = new Map([
      ['a', 100],
      ['c', 300],
    ]);
    const estimate = estimatedHeight(measured);
    expect(estimate).toBe(200);
    expect(slotOffsets(keys, measured, estimate)).toEqual([0, 100, 300, 600, 800, 1000]);
    expect(estimatedHeight(new Map())).toBe(DEFAULT_TURN_HEIGHT_PX);
    expect(slotOffsets([], measured, estimate)).toEqual([0]);
  });

  it.each([
    ['takes the mean when none is in use', undefined, 200],
    ['keeps the one in use while the mean stays within a tenth of it', 190, 190],
    ['keeps it at exactly a tenth', 220, 220],
    ['follows the mean once it drifts further', 250, 200],
  ])('settles the estimate: %s', (_name, current, expected) => {
    const measured = new Map([
      ['a', 100],
      ['c', 300],
    ]);
    expect(settledEstimate(current, measured)).toBe(expected);
  });

  // Slots of 100 px: 0-100, 100-200, 200-300, 300-400, 400-500.
  const offsets = [0, 100, 200, 300, 400, 500];
  it.each([
    ['inside one slot', 120, 180, { first: 1, last: 1 }],
    ['across slots', 150, 350, { first: 1, last: 3 }],
    ['edges exactly on slot borders', 100, 300, { first: 1, last: 2 }],
    ['above the thread, reaching into it', -400, 50, { first: 0, last: 0 }],
    ['past the end, from inside', 450, 2000, { first: 4, last: 4 }],
    ['wholly above', -300, 0, { first: 0, last: -1 }],
    ['wholly below', 500, 900, { first: 0, last: -1 }],
  ])('finds the slots of a band %s', (_name, top, bottom, expected) => {
    expect(rangeBetween(offsets, top, bottom)).toEqual(expected);
  });

  it('draws the band in view and one visible height each side; a thread just opened shows its end', () => {
    const thread = Array.from({ length: 101 }, (_, index) => index * 100);
    // Visible 1000-1300 (scroll 1200, the thread 200 below the content's top): 700-1600 drawn.
    expect(drawnRange(thread, { scrollTop: 1200, clientHeight: 300, threadTop: 200 }, 0)).toEqual({ first: 7, last: 15 });
    // No place yet: the last visible height of the thread, with the overscan above it.
    expect(drawnRange(thread, undefined, 300)).toEqual({ first: 94, last: 99 });
    // An empty thread draws nothing.
    expect(drawnRange([0], undefined, 300)).toEqual({ first: 0, last: -1 });
  });
});

const turn = (fields: Partial<ThreadTurn>): ThreadTurn =>
  ({ key: 't', blocks: [], state: { subagents: [] }, isLatest: false, prompt: '', notificationAgents: [], ...fields }) as unknown as ThreadTurn;

describe('turns not drawn', () => {
  it('keep the words of their messages for the browser find, skipping text that is not a string', () => {
    const found = turnSearchText(
      turn({
        user: { type: 'conversation.message', role: 'user', text: 'Make it red' } as ThreadTurn['user'],
        blocks: [
          { kind: 'message', key: 'm1', final: false, event: { type: 'conversation.message', role: 'assistant', text: 'Done: **red**' } },
          { kind: 'message', key: 'm2', final: true, event: { type: 'conversation.message', role: 'assistant', text: { odd: 1 } } },
        ] as unknown as ThreadTurn['blocks'],
      }),
    );
    expect(found).toBe('Make it red\nDone: **red**');
  });

  it('know which collaborator places they hold', () => {
    const agent = { id: 'ag1' };
    const withPill = turn({ blocks: [{ kind: 'subagent', key: 's', agent }] as unknown as ThreadTurn['blocks'], state: { subagents: [agent] } as unknown as ThreadTurn['state'] });
    const withNotice = turn({ notificationAgents: [agent] as ThreadTurn['notificationAgents'] });
    expect(turnHoldsCollaborator(withPill, 'ag1', 'origin')).toBe(true);
    expect(turnHoldsCollaborator(withPill, 'ag1', 'notice')).toBe(false);
    expect(turnHoldsCollaborator(withNotice, 'ag1', 'notice')).toBe(true);
    expect(turnHoldsCollaborator(withNotice, 'ag1', 'origin')).toBe(false);
    expect(turnHoldsCollaborator(withPill, 'other', 'origin')).toBe(false);
  });
});
