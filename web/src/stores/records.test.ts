import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { normaliseArchived, readArchived, writeArchived } from './archivedSessions';
import { isEmptyDraft, normaliseComposerDraft } from './composerDraft';
import { CLOSED_WHILE_RUNNING_REASON, newConversation, normaliseConversation } from './conversation';
import { PLACEHOLDER_INSTALLATION_ID, resolveInstallationId } from './installationId';
import { normaliseCatalogCache } from './modelCatalogCache';
import { modelDisplayName, normaliseModelId } from './modelId';
import { normaliseSettings } from './settings';
import { normaliseSnapshot } from './snapshot';
import { installStorage, memoryStorage, perUserKey, type KeyValueStorage } from '../base/storage';

const BUILT = 'https://api.kiv.velmor.app';
const NOW = '2026-03-01T12:00:00.000Z';
let storage: KeyValueStorage;

// Like toMatchObject, with an expected `undefined` meaning "the key is absent".
function expectShape(actual: unknown, expected: Record<string, unknown>) {
  const present = Object.fromEntries(Object.entries(expected).filter(([, value]) => value !== undefined));
  expect(actual).toMatchObject(present);
  for (const [key, value] of Object.entries(expected)) {
    if (value === undefined) expect(actual).not.toHaveProperty(key);
  }
}

beforeEach(() => {
  storage = memoryStorage();
  installStorage(storage);
});
afterEach(() => installStorage(undefined));

describe('WorkspaceSettings', () => {
  it.each([
    ['empty', {}, { deliveryChecks: 'baseline', modelId: 'kiv-lite', backendEnabled: true, backendBaseUrl: BUILT, toolExecution: 'host', planAutoApproveSeconds: 0, tieredAeTools: true, developerMode: false, imageReuseEnabled: true, autoRenameSessions: true, quickKivShortcut: 'CommandOrControl+Shift+Space', aeServerRoot: '' }],
    ['webview without developer mode', { toolExecution: 'webview' }, { toolExecution: 'host' }],
    ['webview with developer mode', { toolExecution: 'webview', developerMode: true }, { toolExecution: 'webview', developerMode: true }],
    ['5 seconds', { planAutoApproveSeconds: 5 }, { planAutoApproveSeconds: 0 }],
    ['6 seconds', { planAutoApproveSeconds: 6 }, { planAutoApproveSeconds: 6 }],
    ['craft-only checks', { deliveryChecks: 'craft-only' }, { deliveryChecks: 'craft-only' }],
    ['unknown checks', { deliveryChecks: 'strict' }, { deliveryChecks: 'baseline' }],
    ['localhost:8790', { backendBaseUrl: ' http://localhost:8790 ' }, { backendBaseUrl: BUILT }],
    ['127.0.0.1:8787', { backendBaseUrl: 'http://127.0.0.1:8787' }, { backendBaseUrl: BUILT }],
    ['another loopback port is kept', { backendBaseUrl: 'http://127.0.0.1:9000' }, { backendBaseUrl: 'http://127.0.0.1:9000' }],
    ['a model outside the family', { modelId: 'gpt-x' }, { modelId: 'kiv-lite' }],
    ['a kiv model, trimmed', { modelId: ' kiv-pro ' }, { modelId: 'kiv-pro' }],
    ['image reuse only off when false', { imageReuseEnabled: 0 }, { imageReuseEnabled: true }],
    ['tiered tools not a boolean', { tieredAeTools: 'no' }, { tieredAeTools: true }],
  ])('%s', (_name, stored, expected) => {
    expect(normaliseSettings(stored)).toMatchObject(expected);
  });

  it('drops the harness key and keeps unknown keys', () => {
    const settings = normaliseSettings({ harness: { old: true }, laterKey: 3 });
    expect(settings).not.toHaveProperty('harness');
    expect(settings.laterKey).toBe(3);
  });
});

describe('installation id', () => {
  it.each([
    ['a usable candidate is used as it is', { stored: 'kiv-install-stored' }, ' mine ', ' mine '],
    ['the placeholder candidate falls to the stored id', { stored: 'kiv-install-stored' }, PLACEHOLDER_INSTALLATION_ID, 'kiv-install-stored'],
    ['a blank candidate falls to the stored id', { stored: 'kiv-install-stored' }, '  ', 'kiv-install-stored'],
  ])('%s', (_name, { stored }, candidate, expected) => {
    storage.setItem('kiv.desktop.installationId.v1', stored);
    expect(resolveInstallationId(candidate)).toBe(expected);
  });

  it('creates and stores a new id once, and uses the placeholder without storage', () => {
    storage.setItem('kiv.desktop.installationId.v1', PLACEHOLDER_INSTALLATION_ID);
    const created = resolveInstallationId();
    expect(created).toMatch(/^kiv-install-[0-9a-f-]{36}$/);
    expect(storage.getItem('kiv.desktop.installationId.v1')).toBe(created);
    expect(resolveInstallationId()).toBe(created);
    installStorage(null);
    expect(resolveInstallationId()).toBe(PLACEHOLDER_INSTALLATION_ID);
  });
});

describe('ConversationSession', () => {
  const base = { id: 'c1', title: 'T', events: [] };
  it.each([
    ['events not a list', { ...base, events: {} }, undefined],
    ['no title', { id: 'c1', events: [] }, undefined],
    ['defaults', base, { modelId: 'kiv-pro', kivAvatar: 'kiv', status: 'idle', createdAt: NOW, updatedAt: NOW, backgroundAgents: [], queuedMessages: [] }],
    ['a foreign model id', { ...base, modelId: 'other' }, { modelId: 'kiv-lite' }],
    ['an unknown avatar', { ...base, kivAvatar: 'robot' }, { kivAvatar: 'kiv' }],
    ['a known avatar', { ...base, kivAvatar: 'lens' }, { kivAvatar: 'lens' }],
    ['an unknown title source', { ...base, titleSource: 'ai' }, { titleSource: undefined }],
    ['a pending title without a safe version', { ...base, pendingTitle: { title: 'x', expectedVersion: 1.5 } }, { pendingTitle: undefined }],
    ['a list entry without history', { ...base, historyLoaded: false, queuedMessageCount: 2 }, { historyLoaded: false, queuedMessageCount: 2 }],
    ['a queued count without the list flag', { ...base, queuedMessageCount: 2 }, { queuedMessageCount: undefined }],
    ['a profile header too long', { ...base, profileHeader: 'x'.repeat(2001) }, { profileHeader: undefined }],
    ['a pending run with a blank prompt', { ...base, pendingRun: { prompt: '  ' } }, { pendingRun: undefined }],
    ['a pending run', { ...base, pendingRun: { prompt: 'go', modelId: 'x' } }, { pendingRun: { prompt: 'go', modelId: 'kiv-lite', createdAt: NOW, heldToolResults: [] } }],
    ['response attachments without ids', { ...base, responseAttachments: [{ id: ' a ', name: 'n' }, { name: 'no id' }] }, { responseAttachments: [{ id: 'a', name: 'n', type: undefined, size: undefined }] }],
    [
      'events that cannot be folded are dropped, events of unknown kinds kept',
      {
        ...base,
        events: [
          null, 'text', { note: 'no type' }, { type: 'tool.started' }, { type: 'tool.completed', callId: 'c', result: 'ok' },
          { type: 'subagent.started', subagent: { task: 'no id' } }, { type: 'plan.updated', steps: ['read'] },
          { type: 'conversation.message', role: 'user', text: 'Hi', createdAt: NOW },
          { type: 'a.later.kind', value: 1 },
        ],
      },
      { events: [{ type: 'conversation.message', role: 'user', text: 'Hi', createdAt: NOW }, { type: 'a.later.kind', value: 1 }] },
    ],
    ['loaded groups are dropped, other keys kept', { ...base, loadedGroups: 3, extra: 'kept' }, { loadedGroups: undefined, extra: 'kept' }],
  ])('%s', (_name, stored, expected) => {
    const session = normaliseConversation(stored, 'kiv-pro', NOW);
    if (expected === undefined) expect(session).toBeUndefined();
    else expectShape(session, expected);
  });

  it('stops a background collaborator that was running, fails its running steps, drops invalid ones and fills what views read', () => {
    const session = normaliseConversation({
      ...base,
      backgroundAgents: [
        {
          id: 'a1', agentType: 'reader', status: 'running', currentTool: 'read', task: 'Read', startedAt: '2026-01-01T00:00:00.000Z', estimatedCostUsd: 0.5,
          steps: [{ id: 's1', toolName: 'Read', status: 'running' }, { id: 's2', toolName: 'Grep', status: 'completed' }, { id: 's3', status: 'completed' }],
        },
        { id: 'a2', agentType: 'maker', status: 'completed' },
        { id: 'bad', status: 'running' },
      ],
      queuedMessages: [{ id: 'q1', draft: 'later' }, { id: 'q2', draft: '  ' }, { draft: 'no id' }],
    }, 'kiv-lite', NOW)!;
    expect(session.backgroundAgents).toEqual([
      {
        id: 'a1', agentType: 'reader', status: 'stopped', reason: CLOSED_WHILE_RUNNING_REASON, seen: false, completedAt: NOW, task: 'Read',
        startedAt: '2026-01-01T00:00:00.000Z', estimatedCostUsd: 0.5,
        steps: [{ id: 's1', toolName: 'Read', status: 'failed' }, { id: 's2', toolName: 'Grep', status: 'completed' }],
      },
      { id: 'a2', agentType: 'maker', status: 'completed', task: '', startedAt: NOW, estimatedCostUsd: null, steps: [] },
    ]);
    expect(session.queuedMessages.map((q) => q.id)).toEqual(['q1']);
  });

  it('a new conversation avoids the avatars of the four newest', () => {
    const existing = ['kiv', 'boxy', 'dome', 'telly', 'pill'].map((kivAvatar, i) => ({ ...normaliseConversation({ ...base, id: `c${i}` }, 'kiv-lite')!, kivAvatar }) as never);
    const avatars = new Set(Array.from({ length: 40 }, (_, i) => newConversation('kiv-lite', existing, undefined, () => (i % 10) / 10).kivAvatar));
    expect([...avatars].filter((a) => ['kiv', 'boxy', 'dome', 'telly'].includes(a))).toEqual([]);
    expect(newConversation('kiv-lite', []).title).toBe('New Conversation');
  });
});

describe('ComposerDraft', () => {
  it.each([
    ['not an object', null, { draft: '', attachments: [], selectedReferences: [], selectedSkills: [] }, true],
    ['references alone keep it empty', { draft: ' ', selectedReferences: [{ id: 'r' }] }, { selectedReferences: [{ id: 'r' }] }, true],
    ['an attachment makes it non-empty', { attachments: [{ id: 'a' }, 'bad'] }, { attachments: [{ id: 'a' }] }, false],
    ['skill tokens take the name as display name', { draft: 'x', selectedSkills: [{ id: 's', name: 'kiv-dock' }, { id: 't' }] }, { selectedSkills: [{ id: 's', name: 'kiv-dock', displayName: 'kiv-dock' }] }, false],
  ])('%s', (_name, stored, expected, empty) => {
    const draft = normaliseComposerDraft(stored);
    expect(draft).toMatchObject(expected);
    expect(isEmptyDraft(draft)).toBe(empty);
  });
});

describe('WorkspaceStateSnapshot', () => {
  const conversation = { id: 'c1', title: 'T', events: [] };
  it.each([
    ['no valid conversation', { sessions: [{ id: 'x' }] }, undefined],
    ['the active id falls to the first', { sessions: [conversation], activeSessionId: 'gone' }, { activeSessionId: 'c1', version: 1, savedAt: NOW }],
    ['legacy model from the settings', { sessions: [conversation], settings: { modelId: 'kiv-pro' } }, { legacyModelId: 'kiv-pro' }],
    ['a blank account is absent', { sessions: [conversation], account: { kivUserId: ' ', email: '' } }, { account: undefined }],
    ['empty drafts dropped', { sessions: [conversation], composerDrafts: { c1: { draft: 'keep' }, c2: { draft: '' } } }, { composerDrafts: { c1: { draft: 'keep', attachments: [], selectedReferences: [], selectedSkills: [] } } }],
  ])('%s', (_name, stored, expected) => {
    const snapshot = normaliseSnapshot(stored, NOW);
    if (expected === undefined) expect(snapshot).toBeUndefined();
    else expectShape(snapshot, expected);
  });

  it('uses the legacy model as the default of conversations without one', () => {
    expect(normaliseSnapshot({ sessions: [conversation], legacyModelId: 'kiv-max' }, NOW)!.sessions[0].modelId).toBe('kiv-max');
  });
});

describe('model catalogue cache and names', () => {
  it.each([
    ['without fetchedAt', { models: ['kiv-lite'] }, undefined],
    ['without models', { fetchedAt: NOW, models: [] }, undefined],
    ['ids normalised and deduplicated, default kept when offered', { fetchedAt: NOW, models: ['kiv-lite', 'gpt', 'kiv-pro'], defaultModel: 'kiv-pro' }, { models: ['kiv-lite', 'kiv-pro'], defaultModel: 'kiv-pro' }],
    ['a default not offered is dropped', { fetchedAt: NOW, models: ['kiv-lite'], defaultModel: 'kiv-pro' }, { defaultModel: undefined }],
  ])('%s', (_name, stored, expected) => {
    const cache = normaliseCatalogCache(stored);
    if (expected === undefined) expect(cache).toBeUndefined();
    else expectShape(cache, expected);
  });

  it.each([
    ['kiv-lite', undefined, 'Kiv-Lite'],
    ['kiv_pro-max', undefined, 'Kiv-Pro-Max'],
    ['kiv-lite', { displayName: '  Lite  ', description: '' }, 'Lite'],
    ['kiv-lite', { displayName: ' ', description: '' }, 'Kiv-Lite'],
  ])('display name of %s', (id, entry, name) => {
    expect(modelDisplayName(id, entry)).toBe(name);
  });

  it('model id rule', () => {
    expect([normaliseModelId(undefined), normaliseModelId('kiv-'), normaliseModelId('Kiv-lite')]).toEqual(['kiv-lite', 'kiv-', 'kiv-lite']);
  });
});

describe('archived conversations record', () => {
  it('reads missing or broken records as two empty maps', () => {
    storage.setItem(perUserKey.archivedSessions('u/1'), '{broken');
    expect(readArchived('u/1')).toEqual({ sessions: {}, conversations: {} });
    expect(normaliseArchived({ sessions: { a: 1 }, conversations: { b: { synced: true } } })).toEqual({ sessions: {}, conversations: {} });
  });

  it('keeps the 2,000 newest of 2,001 and uses the raw user id in the key', () => {
    const conversations: Record<string, { archivedAt: string; synced: boolean }> = {};
    for (let i = 0; i < 2001; i += 1) conversations[`c${i}`] = { archivedAt: new Date(Date.UTC(2026, 0, 1) + i * 1000).toISOString(), synced: false };
    writeArchived('u/1', { sessions: { s: NOW }, conversations });
    expect(storage.getItem('kiv.desktop.archivedSessions.v1.u/1')).not.toBeNull();
    const back = readArchived('u/1');
    expect(Object.keys(back.conversations)).toHaveLength(2000);
    expect(back.conversations.c0).toBeUndefined();
    expect(back.conversations.c2000).toBeDefined();
    expect(perUserKey.archivedSessions(undefined)).toBe('kiv.desktop.archivedSessions.v1.anonymous');
  });
});

describe('storage keys', () => {
  it.each([
    [perUserKey.sessions('a b'), 'kiv.desktop.sessions.user.a%20b'],
    [perUserKey.composer('u1', 'c1'), 'kiv.desktop.composer.v1.["u1","c1"]'],
    [perUserKey.workspaceRecovery('u1', 4), 'kiv.desktop.workspace-recovery.["u1",4]'],
    [perUserKey.workspaceRecoveryPrefix('u1'), 'kiv.desktop.workspace-recovery.["u1"'],
    [perUserKey.modelCatalog('https://x/y'), 'kiv.desktop.modelCatalog.v1.https%3A%2F%2Fx%2Fy'],
  ])('%s', (key, expected) => {
    expect(key).toBe(expected);
  });
});
