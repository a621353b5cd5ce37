import { afterEach, describe, expect, it } from 'vitest';
import { installFakeTransport, removeTransport } from '../testing/fakeTransport';
import { dragWindowOnPress, startsWindowDrag } from './windowDrag';

// A stand-in element: `closest` answers whether it or an ancestor matches the controls.
function element(insideControl: boolean) {
  return { closest: (selector: string) => (insideControl && selector.includes('button') ? {} : null) } as unknown as Element;
}

describe('dragging the window', () => {
  afterEach(removeTransport);

  it.each([
    ['primary press on the bar', 0, element(false), true],
    ['primary press inside a control', 0, element(true), false],
    ['secondary press', 2, element(false), false],
    ['no target', 0, null, false],
  ])('%s', (_name, button, target, drags) => {
    expect(startsWindowDrag({ button, target })).toBe(drags);
  });

  it('asks the shell to start dragging and swallows its failure', async () => {
    const fake = installFakeTransport(() => Promise.reject(new Error('no pointer')));
    dragWindowOnPress({ button: 0, target: element(false) });
    dragWindowOnPress({ button: 0, target: element(true) });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(fake.calls.map((c) => c.cmd)).toEqual(['plugin:window|start_dragging']);
  });
});
