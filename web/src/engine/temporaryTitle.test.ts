import { describe, expect, it } from 'vitest';
import { temporaryTitle } from './temporaryTitle';

describe('temporaryTitle', () => {
  it.each([
    ['', 'New Conversation'],
    ['  \n\t ', 'New Conversation'],
    ['Make it red', 'Make it re…'],
    ['0123456789', '0123456789'],
    ['Add a glow to layer 3 now', 'Add a glow…'],
    ['  spread\n\nover   lines ', 'spread ove…'],
    ['😀😀😀😀😀😀😀😀😀😀😀', '😀😀😀😀😀😀😀😀😀😀…'],
  ])('%j → %j', (prompt, title) => {
    expect(temporaryTitle(prompt)).toBe(title);
  });
});
