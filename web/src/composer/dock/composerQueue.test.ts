import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CommandArgs } from '../../bridge/transport';
import { resetLiveSessions, TurnServices } from '../../engine/liveSessions';
import * as pipeline from '../../engine/turnPipeline';
import { installAuthSource } from '../../bridge/authSource';
import { newConversation, type ConversationSession } from '../../stores/conversation';
import { createWorkspaceStore, installWorkspaceStore, type WorkspaceStore } from '../../contracts/workspaceStore';
import { fakeEngineAuth } from '../../testing/fakeEngineAuth';
import { installFakeTransport, removeTransport } from '../../testing/fakeTransport';
import { installWorkspaceHooks, resetWorkspaceHooks } from '../../contracts/workspaceHooks';
import { deleteQueuedMessage, drainQueue, editQueuedMessage, runTask, setQueueDrainAllowed, steerQueuedMessage } from './composerQueue';
import { hasStrayTimeQuery, modelLabel, sendButton, submitAction, type SendState } from './sendRules';

type Answer = (args: CommandArgs) => unknown;

let store: WorkspaceStore;
let answers: Record<string, Answer>;
let started: { prompt: string; options: pipeline.StartRunOptions }[];

const conversation = (id: string, fields: Partial<ConversationSession> = {}): ConversationSession => ({ ...newConversation('kiv-pro', []), id, ...fields });
const queued = (id: string, draft: string) => ({ id, draft, attachments: [], selectedReferences: [], selectedSkills: [] });
const queueOf = (id: string) => store.getState().sessions.find((session) => session.id === id)!.queuedMessages;
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

let services: TurnServices;

beforeEach(() => {
  answers = { attachment_local_copy_exists: () => true };
  installFakeTransport((cmd, args) => (answers[cmd] ? answers[cmd](args) : null));
  services = new TurnServices(fakeEngineAuth());
  installAuthSource({ accessToken: () => 'access', refreshToken: () => undefined, userId: () => 'u1', refreshSession: async () => undefined });
  store = createWorkspaceStore({ writesSettings: false });
  store.setState({ sessions: [conversation('A'), conversation('B')], activeSessionId: 'A' });
  installWorkspaceStore(store);
  pipeline.installTurnPipeline(store, services);
  installWorkspaceHooks({ runTask });
  started = [];
  // A started run holds the workspace running until the test ends it.
  vi.spyOn(pipeline, 'startRun').mockImplementation(async (prompt, options = {}) => {
    started.push({ prompt, options });
    store.setState({ isRunning: true, activeRunId: `run-${started.length}` });
  });
  setQueueDrainAllowed(false);
});

afterEach(() => {
  vi.restoreAllMocks();
  resetLiveSessions();
  resetWorkspaceHooks();
  installAuthSource(null);
  removeTransport();
});

const endRun = (conversationId: string) => {
  store.setState({ isRunning: false, activeRunId: undefined });
  drainQueue(conversationId);
};

describe('runTask', () => {
  it('sends the composer and clears it, keeping the content for a sign-in failure', async () => {
    store.setState({ draft: '  move the logo  ', selectedSkills: [{ id: 's', name: 'motion', displayName: 'Motion' }] });
    await runTask({});
    expect(started.map((run) => run.prompt)).toEqual(['move the logo']);
    expect(started[0].options).toMatchObject({ appendToCurrent: true, runSessionId: 'A', restoreComposerOnAuthOrCreditsFailure: { draft: '  move the logo  ' } });
    expect(started[0].options.runtimeContext?.skills).toEqual([{ id: 's', name: 'motion', displayName: 'Motion' }]);
    expect(store.getState().draft).toBe('');
  });

  it.each([
    ['a blank text', { draft: '   ' }],
    ['an image whose upload failed', { draft: 'go', attachments: [{ id: 'i', name: 'a.png', size: 1, type: 'image/png', localPath: '/a.png', uploadStatus: 'failed' as const }] }],
  ])('sends nothing for %s', async (_name, composer) => {
    store.setState(composer);
    await runTask({});
    expect(started).toEqual([]);
  });

  it('queues a message while another conversation runs and sends it once that run ends', async () => {
    store.setState({ isRunning: true, activeRunId: 'other', draft: 'second' });
    await runTask({});
    expect(queueOf('A').map((message) => message.draft)).toEqual(['second']);
    expect(store.getState().draft).toBe('');
    endRun('B');
    await vi.waitFor(() => expect(started.map((run) => [run.prompt, run.options.runSessionId])).toEqual([['second', 'A']]));
    expect(queueOf('A')).toEqual([]);
  });

  it('does not send a message queued before a restart until the user sends again, then sends it first', async () => {
    store.setState({ sessions: [conversation('A', { queuedMessages: [queued('q1', 'from before')] }), conversation('B')] });
    drainQueue('A');
    await settle();
    expect(started).toEqual([]);
    store.setState({ draft: 'new one' });
    await runTask({});
    await vi.waitFor(() => expect(started.map((run) => run.prompt)).toEqual(['from before']));
    expect(queueOf('A').map((message) => message.draft)).toEqual(['new one']);
  });

  it('adds the disabled-attachments failure instead of sending', async () => {
    store.setState({ remoteAppConfig: { attachments: { enabled: false } }, draft: 'go', attachments: [{ id: 'f', name: 'a.txt', size: 1, type: 'text/plain', localPath: '/a.txt' }] });
    await runTask({});
    expect(started).toEqual([]);
    const last = store.getState().sessions[0].events.at(-1) as { error: { title: string } };
    expect(last.error.title).toBe('Attachments Disabled');
    expect(store.getState().draft).toBe('go');
  });
});

describe('editing the queue', () => {
  beforeEach(() => {
    store.setState({ sessions: [conversation('A', { queuedMessages: [queued('q1', 'queued text'), queued('q2', 'other')] }), conversation('B')] });
  });

  it('swaps a composer holding text with the edited message', () => {
    store.setState({ draft: 'typed now' });
    editQueuedMessage('q1');
    expect(store.getState().draft).toBe('queued text');
    expect(queueOf('A').map((message) => message.draft)).toEqual(['other', 'typed now']);
  });

  it('merges an empty composer\'s attachments into the edited message without queueing anything', () => {
    const file = { id: 'f', name: 'a.txt', size: 1, type: 'text/plain' };
    store.setState({ draft: ' ', attachments: [file] });
    editQueuedMessage('q1');
    expect([store.getState().draft, store.getState().attachments]).toEqual(['queued text', [file]]);
    expect(queueOf('A').map((message) => message.id)).toEqual(['q2']);
  });

  it('deletes a message', () => {
    deleteQueuedMessage('q2');
    expect(queueOf('A').map((message) => message.id)).toEqual(['q1']);
  });

  it('does not steer without a running turn of this conversation', async () => {
    await steerQueuedMessage('q1');
    expect(queueOf('A')).toHaveLength(2);
  });
});

describe('send rules', () => {
  const base: SendState = { text: 'go', runningHere: false, otherRunning: false, revising: false, canSubmit: true, canCancel: true, strayTime: false, captureBusy: false, blocked: false };

  it.each([
    ['idle with text', {}, { action: 'send', disabled: false, label: 'composer.send' }, 'submit'],
    ['idle and empty', { text: '' }, { action: 'send', disabled: true }, undefined],
    ['running here and empty', { runningHere: true, text: '' }, { action: 'stop', disabled: false, label: 'composer.cancelRun' }, undefined],
    ['running here with text', { runningHere: true }, { action: 'queue', showLabel: true, separateStop: true, label: 'composer.queue.send' }, 'submit'],
    ['another conversation running', { otherRunning: true }, { action: 'queue', separateStop: false }, 'submit'],
    ['revising the plan', { runningHere: true, revising: true }, { action: 'revise', separateStop: true }, 'revise'],
    ['revising with a stray @t', { runningHere: true, revising: true, strayTime: true }, { disabled: true }, 'revise'],
    ['a stray @t', { strayTime: true }, { disabled: true }, undefined],
    ['a blocking attachment', { blocked: true }, { disabled: true }, undefined],
  ] as [string, Partial<SendState>, object, string | undefined][])('%s', (_name, change, button, submit) => {
    const state = { ...base, ...change };
    expect(sendButton(state)).toMatchObject(button);
    expect(submitAction(state)).toBe(submit);
  });

  it.each([
    ['fix @t', true],
    ['@t 1:00 later', true],
    ['email@team', false],
    ['@t1:00', false],
    ['chip [图层] @t here', false],
  ])('"%s" has a stray @t: %s', (text, stray) => {
    expect(hasStrayTimeQuery(text, [{ displayText: '[图层] @t here' }], [])).toBe(stray);
  });

  it.each([['kiv-lite', 'Kiv Lite'], ['KIV PRO', 'Kiv Pro'], ['Kiv-Pro', 'Kiv Pro'], ['other-model', 'other-model']])('%s shows as %s', (label, shown) => {
    expect(modelLabel(label)).toBe(shown);
  });
});

describe('hasStrayTimeQuery with chips', () => {
  const comp = { displayText: '@Main Comp' };
  const skill = { id: 'glow', name: 'glow', displayName: 'Glow', displayText: '/glow@t' };
  it.each([
    ['@t', true],
    ['move it @t 1:00', true],
    ['fade\n@t', true],
    ['email@team', false],
    ['@time', false],
    ['x@t', false],
    ['@Main Comp@t', true],
    ['use /glow@t now', false],
    ['plain text', false],
  ])('%j → %s', (draft, expected) => {
    expect(hasStrayTimeQuery(draft, [comp], [skill])).toBe(expected);
  });
});
