import { describe, expect, it } from 'vitest';
import { manualClock } from '../testing/manualClock';
import { TurnWatchdog } from './turnWatchdog';

function watchdog(limit = 1000) {
  const clock = manualClock(5000);
  let fired = 0;
  const dog = new TurnWatchdog(limit, () => (fired += 1), clock);
  return { clock, dog, fired: () => fired };
}

describe('the inactivity watchdog', () => {
  it('fires once the limit passes after the last armed activity, and each activity starts again', () => {
    const { clock, dog, fired } = watchdog();
    dog.touch(true);
    clock.advance(999);
    dog.touch(true);
    clock.advance(999);
    expect(fired()).toBe(0);
    clock.advance(1);
    expect(fired()).toBe(1);
    clock.advance(5000);
    expect(fired()).toBe(1);
  });

  it('does not count while work is in flight or after it is stopped', () => {
    const { clock, dog, fired } = watchdog();
    dog.touch(true);
    dog.touch(false);
    clock.advance(10_000);
    dog.touch(true);
    dog.stop();
    clock.advance(10_000);
    expect(fired()).toBe(0);
    expect(clock.pending()).toBe(0);
  });

  it('counts the limit in force when armed, and says whether the last activity is recent', () => {
    const { clock, dog, fired } = watchdog();
    dog.limit = 3000;
    dog.touch(true);
    clock.advance(2999);
    expect(dog.isRecent()).toBe(true);
    expect(fired()).toBe(0);
    clock.advance(1);
    expect(dog.isRecent()).toBe(false);
    expect(fired()).toBe(1);
  });
});
