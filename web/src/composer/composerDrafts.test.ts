// Each conversation keeps its composer: across a switch to another conversation and back,
// and across a reload (a second store hydrating from what the first one kept: the native
// conversation store and local storage).
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installAuthSource } from '../bridge/authSource';
import { installRecordHooks, resetRecordHooks } from '../stores/recordHooks';
import { installStorage, memoryStorage, STORAGE_KEYS } from '../base/storage';
import { createWorkspaceStore, type WorkspaceStore } from '../contracts/workspaceStore';
import { FakeConversationStore } from '../testing/fakeConversationStore';
import { layer } from '../testing/layerReference';
import { installFakeTransport, removeTransport } from '../testing/fakeTransport';
import { installWorkspaceHooks, resetWorkspaceHooks } from '../contracts/workspaceHooks';
import { validReference } from './references/referenceRecords';
import { ComposerWrites } from './dock/composerWrites';
import { accountScopeFor, installAccountScope } from './pageAccount';

const DRAFT = 'Fade @[Comp](Main)/[Layer](BG) with /[Skill](alpha-cuts) ';
const SKILL = { id: 'local:alpha-cuts', name: 'alpha-cuts', displayName: 'alpha-cuts', displayText: '/[Skill](alpha-cuts)' };

let conversations: FakeConversationStore;
let writes: ComposerWrites | undefined;
let unfollow = () => {};

beforeEach(() => {
  installStorage(memoryStorage({ [STORAGE_KEYS.settings]: JSON.stringify({ backendEnabled: false }) }));
  installAccountScope(() => accountScopeFor('u1', 'token-1', 'u1@example.test'));
  installAuthSource({ accessToken: () => 'token-1', refreshToken: () => undefined, userId: () => 'u1', refreshSession: async () => undefined });
  resetWorkspaceHooks();
  installRecordHooks({ reference: validReference });
  conversations = new FakeConversationStore();
  installFakeTransport((cmd, args) => (conversations.handles(cmd) ? conversations.answer(cmd, args) : null));
});

afterEach(() => {
  unfollow();
  writes = undefined;
  removeTransport();
  resetRecordHooks();
  resetWorkspaceHooks();
  installAccountScope(null);
  installAuthSource(null);
  installStorage(undefined);
});

// A page's workspace store, hydrated, with its composer writes following it as the page's own do.
async function openPage(): Promise<WorkspaceStore> {
  unfollow();
  const store = createWorkspaceStore({ writesSettings: true });
  writes = new ComposerWrites(store);
  const own = writes;
  installWorkspaceHooks({ flushComposerWrites: () => own.flush() });
  unfollow = writes.follow();
  await store.getState().hydrate();
  await store.getState().whenSaved();
  return store;
}

// What the page does when it unloads: pending composer writes go out; running saves end.
async function reload(store: WorkspaceStore): Promise<WorkspaceStore> {
  writes!.flush();
  await store.getState().whenSaved();
  return openPage();
}

function composer(store: WorkspaceStore) {
  const state = store.getState();
  return {
    activeSessionId: state.activeSessionId,
    draft: state.draft,
    layers: state.selectedReferences.map((reference) => (reference as { layerName?: string }).layerName),
    skills: state.selectedSkills.map((skill) => skill.name),
  };
}

describe('composer drafts per conversation', () => {
  it('a conversation keeps its composer across switches and reloads, and an emptied one stays empty', async () => {
    let store = await openPage();
    const a = store.getState().activeSessionId;
    store.getState().setComposerContent(DRAFT, [layer], [SKILL]);
    const written = { activeSessionId: a, draft: DRAFT, layers: ['BG'], skills: ['alpha-cuts'] };
    expect(composer(store)).toEqual(written);

    store.getState().createSession();
    const b = store.getState().activeSessionId;
    expect(b).not.toBe(a);
    expect(composer(store)).toEqual({ activeSessionId: b, draft: '', layers: [], skills: [] });
    await store.getState().selectSession(a);
    expect(composer(store)).toEqual(written);

    // Shown in B when the page reloads, A's draft comes back when A is shown.
    await store.getState().selectSession(b);
    store = await reload(store);
    expect(composer(store)).toEqual({ activeSessionId: b, draft: '', layers: [], skills: [] });
    await store.getState().selectSession(a);
    expect(composer(store)).toEqual(written);

    store = await reload(store);
    expect(composer(store)).toEqual(written);

    store.getState().setComposerContent('', [], []);
    store = await reload(store);
    expect(composer(store)).toEqual({ activeSessionId: a, draft: '', layers: [], skills: [] });
    await store.getState().selectSession(b);
    await store.getState().selectSession(a);
    expect(composer(store)).toEqual({ activeSessionId: a, draft: '', layers: [], skills: [] });
  });
});
