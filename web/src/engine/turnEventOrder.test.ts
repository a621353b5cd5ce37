import { describe, expect, it } from 'vitest';
import type { HarnessEvent } from './harnessSessions';
import type { StreamCursor } from './liveSessions';
import { TurnEventOrder } from './turnEventOrder';

const event = (generation: number | undefined, sequence: number | undefined, text = `${generation}.${sequence}`): HarnessEvent =>
  ({ sessionId: 'S', type: 'assistant.message', generation, sequence, payload: { text } }) as HarnessEvent;

function play(events: HarnessEvent[], reorders: boolean, cursor?: StreamCursor) {
  const holder = { cursor };
  const order = new TurnEventOrder(holder);
  const handled: string[] = [];
  const cursorsSeen: Array<StreamCursor | undefined> = [];
  for (const item of events) {
    order.accept(item, reorders, (next) => {
      handled.push(String(next.payload.text));
      cursorsSeen.push(holder.cursor);
    });
  }
  return { handled, cursor: holder.cursor, cursorsSeen };
}

describe('the order of a turn\'s events', () => {
  it.each([
    ['in order, repeats and older events dropped', false, [event(1, 1), event(1, 2), event(1, 2, 'again'), event(1, 1, 'old')], ['1.1', '1.2']],
    ['the webview route handles whatever is newer at once', false, [event(1, 3), event(1, 5), event(1, 4)], ['1.3', '1.5']],
    ['the host route holds 7 until 6 came', true, [event(1, 5), event(1, 7), event(1, 6), event(1, 6, 'again'), event(1, 8)], ['1.5', '1.6', '1.7', '1.8']],
    ['a new generation starts the count again', true, [event(1, 4), event(2, 1), event(2, 2), event(1, 9)], ['1.4', '2.1', '2.2']],
    ['unnumbered events pass through', true, [event(undefined, undefined, 'plain'), event(1, 1), event(undefined, 3, 'half')], ['plain', '1.1', 'half']],
  ])('%s', (_, reorders, events, expected) => {
    expect(play(events, reorders).handled).toEqual(expected);
  });

  it('moves the shared cursor before each event and reads on from an earlier turn\'s cursor', () => {
    const run = play([event(1, 12), event(1, 11), event(1, 10)], true, { generation: 1, sequence: 10 });
    expect(run.handled).toEqual(['1.11', '1.12']);
    expect(run.cursorsSeen).toEqual([{ generation: 1, sequence: 11 }, { generation: 1, sequence: 12 }]);
    expect(run.cursor).toEqual({ generation: 1, sequence: 12 });
  });

  it('a gap on the host route waits, with the cursor just before the first event of the generation', () => {
    const run = play([event(3, 4), event(3, 6)], true);
    expect(run.handled).toEqual(['3.4']);
    expect(run.cursor).toEqual({ generation: 3, sequence: 4 });
  });
});
