// @vitest-environment jsdom
// The stored rich conversation the end-to-end tests use, drawn block kind by block kind.
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/react';
import rich from '../../tests/e2e/fixtures/threads/rich.json';
import type { ConversationEvent } from '../engine/conversationEvents';
import { ThreadView } from './ThreadView';

afterEach(cleanup);

const events = rich.events as unknown as ConversationEvent[];

describe('the rich thread', () => {
  const draw = () => render(<ThreadView events={events} sessionId={rich.id} onRecovery={() => {}} onFollowUp={() => {}} />).container;

  it('draws every block kind of its first turn', () => {
    const view = draw();
    const first = view.querySelector('.kiv-turn') as HTMLElement;
    expect(first.querySelector('.kiv-user-bubble .kiv-reference-chip')?.textContent).toContain('Title');
    expect(first.querySelector('.kiv-user-bubble .kiv-skill-chip > span:last-child')?.textContent).toBe('kiv-colors');
    expect(first.querySelector('.kiv-user-bubble .kiv-path-chip')?.getAttribute('data-kiv-path')).toBe('/Users/ada/brief.md');
    expect([...first.querySelectorAll('.kiv-attachment-row')].map((row) => row.textContent)).toEqual([
      expect.stringContaining('text/plain · 2.0 KB · Uploading…'),
    ]);
    expect(first.querySelector('.kiv-context-card')?.textContent).toContain('Promo.aep');
    expect(first.querySelector('.kiv-understanding-card')?.textContent).toContain('Request understood');
    expect(first.querySelector('.kiv-reasoning')?.textContent).toContain('Thought for 3.0s');
    expect([...first.querySelectorAll('.kiv-tool-group-title')].map((title) => title.textContent)).toEqual(['Read 3 files', 'Completed 2 steps']);
    fireEvent.click(first.querySelectorAll('.kiv-tool-group-head')[1]);
    expect(first.querySelector('.kiv-tool-retried')?.textContent).toContain('Retried');
    expect(first.querySelector('.kiv-memory-line > span:last-child')?.textContent).toBe('Remembered for this project: Titles are red');
    expect(first.querySelector('.kiv-skill-line')?.textContent).toContain('Learned: Colours');
    expect(first.querySelector('[data-kiv-block="user_input"]')?.textContent).toContain('Crimson');
    expect(first.querySelector('[data-kiv-block="subagent"] .kiv-subagent-toggle')?.textContent).toContain('Nova the reader');
    expect(first.querySelector('[data-kiv-steer="true"] .kiv-user-steer')?.textContent).toBe('Steer');
    expect(first.querySelector('.kiv-assistant-intermediate')?.textContent).toBe('Working on the colour now.');
  });

  it('draws the final answer safely with its table, diff, chips and footer', () => {
    const answer = draw().querySelector('.kiv-assistant-final') as HTMLElement;
    expect(answer.querySelector('.kiv-table-frame td')?.textContent).toBe('Title');
    expect(answer.querySelector('.kiv-code-counts')?.textContent).toBe('+2 −1');
    expect(answer.querySelectorAll('.kiv-code-gutter span')).toHaveLength(5);
    expect([...answer.querySelectorAll('.kiv-path-chip')].map((chip) => chip.getAttribute('data-kiv-path'))).toEqual([
      '/Users/ada/Renders/title final.png',
      'C:\\Users\\ada\\notes.txt',
    ]);
    expect(answer.querySelector('.kiv-reference-chip')?.textContent).toContain('Main / Title');
    expect(answer.querySelector('.kiv-prose img, .kiv-prose script')).toBeNull();
    expect(answer.textContent).toContain('<img src=x onerror="window.__kivPwned=1">');
    const links = [...answer.querySelectorAll('.kiv-prose a')].map((link) => [link.textContent, link.getAttribute('href')]);
    expect(links).toEqual([
      ['run me', null],
      ['site', 'https://example.com/docs'],
      ['chart', 'https://images.example.com/c.png?token=leak'],
      ['local', 'http://127.0.0.1:9/leak.png'],
      ['rel', 'img/leak.png'],
      ['px', null],
    ]);
    expect(answer.querySelector('.kiv-answer-credits')?.textContent).toContain('−1,234 Credits');
  });

  it('draws the outcomes of the later turns', () => {
    const turns = [...draw().querySelectorAll('.kiv-turn')];
    const actions = (turn: Element) => [...turn.querySelectorAll('[data-kiv-action]')].map((button) => button.textContent);
    expect(turns[1].querySelector('[data-kiv-failure]')?.getAttribute('data-kiv-failure')).toBe('unknown_outcome');
    expect(actions(turns[1])).toEqual(['Read back AE state', 'Retry']);
    expect(turns[1].querySelector('.kiv-tool-label')?.textContent).toBe('Stop requested; check the project first');
    expect(turns[2].querySelector('[data-kiv-failure]')?.getAttribute('data-kiv-failure')).toBe('cancelled');
    expect(actions(turns[2])).toEqual(['Continue from current state']);
    expect(turns[3].querySelector('.kiv-result-card')?.textContent).toContain('Three layers, one font.');
    expect(turns[3].querySelector('.kiv-result-line')?.textContent).toBe('Partly done · Fonts not checked');
    expect(turns[3].querySelector('.kiv-delivery-sheet')?.textContent).toContain('Check fonts · Not started');
    expect(turns[4].querySelector('[data-kiv-fact="balance"]')?.textContent).toBe('Balance -3');
    expect(turns[4].querySelector('[data-kiv-fact="minimum"]')).toBeNull();
    expect(turns[0].querySelectorAll('.kiv-follow-ups button')).toHaveLength(2);
  });

  it('shows no secret value anywhere, developer mode included', () => {
    const text = draw().textContent ?? '';
    for (const secret of ['sk-fixture-secret', 'fixture-token', 'fixture-client-secret', 'fixture-session-token']) expect(text).not.toContain(secret);
  });
});
