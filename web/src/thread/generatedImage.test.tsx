// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { toolCall } from '../testing/toolCalls';
import { generatedImageOf } from './generatedImage';
import { GeneratedImageCard } from './GeneratedImageCard';
import { installThreadHandlers } from './threadHandlers';

vi.mock('./ImageThumbnail', () => ({ ImageThumbnail: () => null }));
afterEach(cleanup);

const made = (output: unknown, args: unknown = { prompt: 'a fox', size: '1024x1024' }, status: 'completed' | 'running' = 'completed') =>
  toolCall('generate_image', args, { status, result: { summary: '', details: [], output, completedAt: '' } });

describe('generated image', () => {
  it.each([
    ['no path', made({ ok: true }), undefined],
    ['still running', made({ path: '/g/a.png' }, {}, 'running'), undefined],
    ['made fresh, prompt from the arguments', made({ path: '/g/a.png', width: 1024, height: 768, credits: 12 }),
      { path: '/g/a.png', width: 1024, height: 768, credits: 12, prompt: 'a fox', size: '1024x1024', freshRequested: false }],
    ['reused, with the saving under its reuse facts', made({ data: { path: '/g/b.png', source: 'reused', reuse: { itemId: 'it-1', fit: 'close', creditsSaved: 8 }, clientJobId: 'job-1' } }),
      { path: '/g/b.png', reuse: { itemId: 'it-1', fit: 'close' }, creditsSaved: 8, clientJobId: 'job-1', prompt: 'a fox', size: '1024x1024', freshRequested: false }],
    ['a reuse without an item id is not a reuse', made({ path: '/g/c.png', source: 'reused', reuse: {} }), { path: '/g/c.png', prompt: 'a fox', size: '1024x1024', freshRequested: false }],
  ])('%s', (_name, call, expected) => {
    const image = generatedImageOf(call);
    expect(image && Object.fromEntries(Object.entries(image).filter(([, value]) => value !== undefined))).toEqual(expected);
  });

  it('shows the reuse notice and facts, and imports with the plain path', async () => {
    const onRunPrompt = vi.fn(async () => {});
    installThreadHandlers({ onRunPrompt });
    const image = generatedImageOf(made({ path: '/g/b.png', source: 'reused', reuse: { itemId: 'it-1', fit: 'close' }, creditsSaved: 8, width: 640, height: 480, credits: 1200 }))!;
    const view = render(<GeneratedImageCard image={image} sessionId="s" callId="c1" />).container;
    expect(view.textContent).toContain('Reused · Saved 8 Credits');
    expect([...view.querySelectorAll('.kiv-chip')].map((chip) => chip.textContent).slice(-2)).toEqual(['640×480', '1,200 Credits']);
    await act(async () => void fireEvent.click(view.querySelector('.kiv-button-primary') as Element));
    expect(onRunPrompt).toHaveBeenCalledWith(expect.stringContaining('Import the file at /g/b.png into After Effects'));
  });
});
