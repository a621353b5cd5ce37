// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render } from '@testing-library/react';
import { dotFill, ImageProgressCard, progressFraction } from './ImageProgressCard';

afterEach(cleanup);

describe('image progress card', () => {
  it.each([
    [undefined, 0],
    [Number.NaN, 0],
    [-1, 0],
    [0.42, 0.42],
    [7, 1],
  ])('progress %s counts as %s', (value, expected) => {
    expect(progressFraction(value)).toBe(expected);
  });

  it('fills from the centres outward', () => {
    expect(dotFill(0, 11, 8)).toBe(0);
    expect(dotFill(0.5, 5, 4)).toBeGreaterThan(0.5);
    expect(dotFill(0.5, 0, 8)).toBeLessThan(0.5);
    expect(dotFill(1, 5, 4)).toBe(1);
    expect(dotFill(1, 0, 8)).toBeLessThan(1);
  });

  it('at 0.5 while downloading shows 50%, the size and the phase', () => {
    const view = render(<ImageProgressCard progress={{ progress: 0.5, phase: 'downloading', meta: { width: 1024, height: 768 } }} />).container;
    expect([...view.querySelectorAll('.kiv-chip')].map((chip) => chip.textContent)).toEqual(['1024 × 768', '50%']);
    expect(view.textContent).toContain('Downloading…');
    const filled = view.querySelectorAll('[data-kiv-filled]').length;
    expect(filled).toBeGreaterThan(0);
    expect(filled).toBeLessThan(108);
  });

  it('an unknown phase reads as generating', () => {
    expect(render(<ImageProgressCard progress={{ progress: 0.1, phase: 'thinking' }} />).container.textContent).toContain('Generating…');
  });
});
