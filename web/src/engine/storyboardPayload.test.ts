import { describe, expect, it } from 'vitest';
import { readStoryboard } from './storyboardPayload';

const valid = {
  directory: '/p/.kiv-files/storyboard',
  title: 'Intro',
  planHash: 'c'.repeat(64),
  format: 'png',
  comp: { width: 1920, height: 1080, fps: 24, durationFrames: 48 },
  palette: ['#aabbcc'],
  beats: [{ start: 0, end: 48, action: 'All of it' }],
};
const colours = (count: number) => Array.from({ length: count }, (_, index) => `#0000${String(index).padStart(2, '0')}`);
const shots = (count: number) => Array.from({ length: count }, (_, index) => ({ description: 'd', imagePath: `shots/s${index}.svg` }));

describe('storyboard payload rules', () => {
  it.each<[string, Record<string, unknown>]>([
    ['the smallest layout', {}],
    ['no layout at all', { comp: undefined, palette: undefined, beats: undefined }],
    ['12 colours in any case', { palette: [...colours(11), '#AbCdEf'] }],
    ['a beat from 0 to the last frame', {}],
    ['a stage, detail and style frames', { stage: 'styleframe', detailLevel: 'detailed', keyShots: [{ description: 'd', imagePath: 'styleframes/a-1.png', aeReconstruction: [{ effect: 'Glow', implementation: 'Glow effect' }] }] }],
    ['100 key shots', { keyShots: shots(100) }],
    ['elements of the three roles', { elements: [{ role: 'TITLE', name: 'T' }, { role: 'MEDIA', name: 'M' }, { role: 'RIG', name: 'x'.repeat(120) }] }],
    ['a 1,000-character title and a 700,000-character image', { title: 't'.repeat(1000), image: 'i'.repeat(700_000) }],
    ['120 fps over a million frames', { comp: { width: 16384, height: 1, fps: 120, durationFrames: 1_000_000 }, beats: [{ start: 999_999, end: 1_000_000, action: '' }] }],
  ])('keeps %s', (_name, change) => {
    expect(readStoryboard({ ...valid, ...change })).toBeDefined();
  });

  it.each<[string, Record<string, unknown>]>([
    ['13 colours', { palette: colours(13) }],
    ['no colour', { palette: [] }],
    ['a three-digit colour', { palette: ['#abc'] }],
    ['a beat whose start equals its end', { beats: [{ start: 5, end: 5, action: 'x' }] }],
    ['a beat past the last frame', { beats: [{ start: 0, end: 49, action: 'x' }] }],
    ['a beat at a fractional frame', { beats: [{ start: 0.5, end: 4, action: 'x' }] }],
    ['no beat', { beats: [] }],
    ['a key-shot path with an underscore', { keyShots: [{ description: 'd', imagePath: 'shots/key_1.svg' }] }],
    ['a key shot outside its folder', { keyShots: [{ description: 'd', imagePath: 'shots/../a.svg' }] }],
    ['101 key shots', { keyShots: shots(101) }],
    ['31 reconstruction notes', { keyShots: [{ description: 'd', imagePath: 'shots/a.svg', aeReconstruction: Array(31).fill({ effect: 'e', implementation: 'i' }) }] }],
    ['an empty element list', { elements: [] }],
    ['an unknown role', { elements: [{ role: 'TEXT', name: 'T' }] }],
    ['elements without the rest of the layout', { comp: undefined, palette: undefined, beats: undefined, elements: [{ role: 'TITLE', name: 'T' }] }],
    ['a comp without beats', { beats: undefined }],
    ['an upper-case plan hash', { planHash: 'C'.repeat(64) }],
    ['a 1,001-character title', { title: 't'.repeat(1001) }],
    ['a 700,001-character image', { image: 'i'.repeat(700_001) }],
    ['an unknown format', { format: 'gif' }],
    ['an unknown stage', { stage: 'sketch' }],
    ['an unknown detail level', { detailLevel: 'fine' }],
    ['121 fps', { comp: { ...valid.comp, fps: 121 } }],
    ['a width of 0', { comp: { ...valid.comp, width: 0 } }],
    ['a directory over 4,096 characters', { directory: `/${'d'.repeat(4096)}` }],
  ])('drops %s', (_name, change) => {
    expect(readStoryboard({ ...valid, ...change })).toBeUndefined();
  });

  it('defaults an absent image to the empty text', () => {
    expect(readStoryboard(valid)?.image).toBe('');
  });
});
