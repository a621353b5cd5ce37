import { describe, expect, it } from 'vitest';
import { fenceSafeLength, revealSpeed } from './streamingReveal';

const shown = (text: string, visible: number, streaming: boolean) => {
  const points = Array.from(text);
  return points.slice(0, fenceSafeLength(points, visible, streaming)).join('');
};

describe('reveal speed', () => {
  it.each([
    [0, 50],
    [40, 50],
    [400, 500],
    [1500, 1875],
  ])('%s code points remaining reveal at %s per second', (remaining, speed) => {
    expect(revealSpeed(remaining)).toBe(speed);
  });
});

describe('fence-safe cut', () => {
  const answer = 'Intro line\n```js\nconst a = 1;\nconst b = 2;\n```\nAfter';
  it.each([
    ['plain text shows as far as due', 'Hello world', 5, true, 'Hello'],
    ['a fence opening line still arriving is held back', 'Intro line\n``', 13, true, 'Intro line\n'],
    ['an unclosed fence shows its complete lines only', answer, 30, true, 'Intro line\n```js\nconst a = 1;\n'],
    ['the fence line itself needs its line break while streaming', 'Intro\n```js', 100, true, 'Intro\n'],
    ['a finished stream shows a fence line without line break', 'Intro\n```js', 100, false, 'Intro\n```js'],
    ['a closed fence and what follows show', answer, 200, true, answer],
    ['a partial line after the closing fence shows', answer, answer.length - 2, true, answer.slice(0, -2)],
    ['a fence inside a list item counts', 'a\n- ```\nx', 100, true, 'a\n- ```\n'],
    ['a fence inside a block quote counts', 'a\n> ~~~\n> y\n', 9, true, 'a\n> ~~~\n'],
    ['an indentation still waiting for its fence is held back', 'a\n   ', 100, true, 'a\n'],
    ['two backticks with text after are inline code', 'use ``x`` here', 7, true, 'use ``x'],
    ['a shorter closing run does not close', 'x\n````\ncode\n```\nmore', 100, true, 'x\n````\ncode\n```\n'],
  ])('%s', (_name, text, visible, streaming, expected) => {
    expect(shown(text, visible, streaming)).toBe(expected);
  });

  it('counts in code points, not UTF-16 units', () => {
    const text = '😀😀😀 done';
    expect(fenceSafeLength(Array.from(text), 2, true)).toBe(2);
  });

  it('never shrinks as the same stream grows', () => {
    const full = 'Start\n\n1. ```bash\n   echo hi\n   ```\n\n> quote\n\n~~~\nx\n~~~\nend';
    let previous = 0;
    for (let length = 0; length <= full.length; length += 1) {
      const points = Array.from(full.slice(0, length));
      const now = fenceSafeLength(points, length, true);
      expect(now).toBeGreaterThanOrEqual(previous);
      previous = now;
    }
  });
});
