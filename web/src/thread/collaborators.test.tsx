// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import type { Collaborator, ConversationEvent } from '../engine/conversationEvents';
import { newConversation } from '../stores/conversation';
import { workspaceStore } from '../contracts/workspaceStore';
import { BackgroundTray } from './BackgroundTray';
import { BackgroundPill, CollaboratorPill } from './CollaboratorPills';
import { activityLine, collaboratorRole, displaySafeText, endReason, recordCollaborator } from './collaboratorRules';
import { ThreadView } from './ThreadView';
import { installThreadHandlers } from './threadHandlers';

afterEach(cleanup);

const agent = (extra: Partial<Collaborator> = {}): Collaborator => ({
  id: 'a1', agentType: 'kiv:reader', task: 'Read the comp', startedAt: '2026-01-01T10:00:00.000Z', status: 'running', estimatedCostUsd: null, steps: [], ...extra,
});

describe('collaborator rules', () => {
  it.each([
    ['acme:reader', 'reader'],
    ['fork', 'general'],
    ['general-purpose', 'general'],
    ['kiv:maker', 'maker'],
    ['reviewer', 'unknown'],
  ])('%s has the role %s', (type, role) => {
    expect(collaboratorRole(type)).toBe(role);
  });

  it.each([
    ['  ', ''],
    ['{"summary":"done"}', ''],
    ['Done. See ```js\nx\n```', ''],
    ['Result {"a": 1}', ''],
    ['Used <b>bold</b>', ''],
    ['Finished call_abc123', ''],
    ['Blocked by EDIT_READ_ONLY', ''],
    ['The agentId was lost', ''],
    ['Made the title\nskills: [kiv-dock]', 'Made the title'],
    ['Saved [the sheet](/Users/me/out/sheet.png) for you', 'Saved the sheet for you'],
    ['Wrote `C:\\work\\a.jsx` and "/tmp/b.png" today', 'Wrote  and  today'],
    ['Frames in /Users/me/out/frames，全部完成', 'Frames in ，全部完成'],
    ['See file:///tmp/x.png and http://example.com/a/b', 'See  and http://example.com/a/b'],
  ])('display-safe %j', (text, expected) => {
    expect(displaySafeText(text)).toBe(expected);
  });

  it.each([
    [agent({ status: 'stopped', reason: '已按要求停止' }), { key: 'thread.background.stoppedReason' }],
    [agent({ status: 'stopped', reason: 'Kiv 关闭时还在做' }), { key: 'thread.background.closedReason' }],
    [agent({ status: 'stopped', reason: 'Panel lost: CEP_PANEL_NOT_CONNECTED' }), { key: 'thread.subagent.interrupted' }],
    [agent({ status: 'failed', reason: '{"error":1}' }), { key: 'thread.background.failedReason' }],
    [agent({ status: 'failed', reason: 'The comp was gone. Then more.' }), { text: 'The comp was gone.' }],
    [agent({ status: 'failed', reason: `${'x'.repeat(200)}` }), { text: 'x'.repeat(160) }],
  ])('end reason %#', (value, expected) => {
    expect(endReason(value)).toEqual(expected);
  });

  it('describes what the running collaborators do', () => {
    expect(activityLine([agent({ status: 'completed' })])).toEqual({ kind: 'none' });
    expect(activityLine([agent(), agent({ id: 'a2', agentType: 'editor' })])).toEqual({ kind: 'several', roles: ['reader', 'editor'] });
    expect(activityLine([agent({ background: true })])).toEqual({ kind: 'background' });
    const steps = [{ id: 's1', toolName: 'Read', status: 'running' as const }];
    expect(activityLine([agent({ steps, currentTool: 'Grep' })])).toEqual({ kind: 'step', role: 'reader', tool: 'Read' });
    expect(activityLine([agent()])).toEqual({ kind: 'active', role: 'reader' });
  });
});

describe('collaborator pills', () => {
  it('shows 12 of 13 steps, then all; a step still running in a failed collaborator failed', () => {
    const steps = Array.from({ length: 13 }, (_, index) => ({ id: `s${index}`, toolName: 'Read', status: index === 0 ? ('running' as const) : ('completed' as const) }));
    const view = render(<CollaboratorPill agent={agent({ status: 'failed', steps })} now={0} waiting={false} />).container;
    fireEvent.click(view.querySelector('.kiv-subagent-toggle') as Element);
    expect(view.querySelectorAll('.kiv-subagent-step')).toHaveLength(12);
    expect(view.querySelector('.kiv-subagent-step')?.getAttribute('data-kiv-status')).toBe('failed');
    fireEvent.click(view.querySelector('.kiv-link-button') as Element);
    expect(view.querySelectorAll('.kiv-subagent-step')).toHaveLength(13);
  });

  it('names a stopped background collaborator and its end reason; a JSON report shows nothing', () => {
    const view = render(<BackgroundPill agent={agent({ background: true, status: 'stopped', reason: '已按要求停止', displayName: 'Ava', summary: '{"ok":true}' })} now={0} />).container;
    expect(view.querySelector('.kiv-subagent-line')?.textContent).toBe('Ava Stopped · Stopped as requested');
    fireEvent.click(view.querySelector('.kiv-subagent-toggle') as Element);
    expect(view.querySelector('.kiv-prose')).toBeNull();
  });
});

describe('background tray', () => {
  it('after a cancelled reply names the remaining tasks and stops them all', async () => {
    const onStopAllBackground = vi.fn(async () => {});
    installThreadHandlers({ onStopAllBackground });
    const running = (id: string, name: string) => ({ ...agent({ id, displayName: name, background: true }) });
    const conversation = { ...newConversation('kiv-lite', []), id: 'c1', responseStatus: 'cancelled', backgroundAgents: [running('a1', 'Ava'), running('a2', 'Bob'), { ...running('a3', 'Cleo'), status: 'completed', seen: true }] };
    workspaceStore().setState({ sessions: [conversation as never], activeSessionId: 'c1' });
    const view = render(<BackgroundTray />).container;
    const button = view.querySelector('.kiv-tray-button') as HTMLButtonElement;
    expect(button.textContent).toContain('This reply has stopped; 2 background tasks remain');
    fireEvent.click(button);
    expect(view.querySelectorAll('.kiv-tray-row')).toHaveLength(2);
    await act(async () => void fireEvent.click(view.querySelector('.kiv-tray-footer button') as Element));
    expect(onStopAllBackground).toHaveBeenCalledTimes(1);
    act(() => workspaceStore().setState({ sessions: [{ ...conversation, backgroundAgents: conversation.backgroundAgents.map((item) => ({ ...item, status: 'stopped', seen: true })) } as never] }));
    expect(view.querySelector('.kiv-tray')).toBeNull();
  });
});

describe('collaborator record', () => {
  const T = '2026-01-01T10:00:00.000Z';
  const started = (record: Collaborator) => ({ type: 'subagent.started', subagent: record, createdAt: T }) as unknown as ConversationEvent;
  const user = (text: string) => ({ type: 'conversation.message', role: 'user', text, createdAt: T }) as ConversationEvent;

  it('is looked up in the background list, then the latest turn, then the last match of all turns and notices', () => {
    const turn = (subagents: Collaborator[], notificationAgents: Collaborator[] = []) => ({ state: { subagents }, notificationAgents });
    const older = turn([agent({ summary: 'first' })], [agent({ summary: 'notice' })]);
    expect(recordCollaborator('a1', [agent({ summary: 'background' })], [older, turn([agent({ summary: 'latest' })])])?.summary).toBe('background');
    expect(recordCollaborator('a1', [agent({ id: 'other' })], [older, turn([agent({ summary: 'latest' })])])?.summary).toBe('latest');
    expect(recordCollaborator('a1', [], [older, turn([])])?.summary).toBe('notice');
    expect(recordCollaborator('missing', [], [older])).toBeUndefined();
  });

  it('opens from the avatar with the task, every step and no report while running, and follows the live collaborator', () => {
    const steps = Array.from({ length: 13 }, (_, index) => ({ id: `s${index}`, toolName: 'Read', status: 'completed' as const }));
    const ava = agent({ displayName: 'Ava', model: 'kiv-pro', brief: 'Read every layer', steps, durationMs: 65_000 });
    const events = [user('go'), started(ava)];
    const view = render(<ThreadView events={events} sessionId="s1" backgroundAgents={[]} />);
    fireEvent.click(view.getByLabelText('Open Ava’s record'));
    const record = () => document.querySelector('[data-kiv-dialog="kiv-subagent-record"]') as HTMLElement;
    expect(record().querySelector('h2')?.textContent).toBe('Ava’s record');
    expect(record().textContent).toContain('Kiv-Pro');
    expect(record().textContent).toContain('1:05');
    expect(record().querySelector('pre')?.textContent).toBe('Read every layer');
    expect(record().querySelectorAll('.kiv-subagent-step')).toHaveLength(13);
    expect(record().textContent).toContain('No final report yet.');

    // The collaborator goes on in the background and finishes there: the open record shows it.
    view.rerender(<ThreadView events={events} sessionId="s1" backgroundAgents={[{ ...ava, background: true, status: 'completed', summary: 'All **read**.' }]} />);
    expect(record().textContent).toContain('All read.');
    expect(record().textContent).not.toContain('No final report yet.');
    // Another conversation closes it.
    view.rerender(<ThreadView events={events} sessionId="s2" backgroundAgents={[]} />);
    expect(record()).toBeNull();
  });
});
