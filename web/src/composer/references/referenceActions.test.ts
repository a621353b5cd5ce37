import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { CommandArgs } from '../../bridge/transport';
import { installStorage, memoryStorage } from '../../base/storage';
import { createWorkspaceStore } from '../../contracts/workspaceStore';
import { installFakeTransport, removeTransport } from '../../testing/fakeTransport';
import { rememberCaret } from '../editor/rememberedCaret';
import { accountScopeFor, installAccountScope } from '../pageAccount';
import { recentReferences, resetRecentReferences } from './recentReferences';
import type { ReferenceSnapshot } from '../../contracts/workspaceState';

const connected = { aeConnection: 'connected', label: 'Connected' };
const layer = (name: string) => ({ id: `layer:Main:1:${name}`, type: 'layer', kind: 'layer', compName: 'Main', layerName: name, layerIndex: 1, label: name, displayText: `@[Comp](Main)/[Layer](${name})`, target: { comp: { name: 'Main' }, layer: { index: 1, name } } });

beforeEach(() => {
  installStorage(memoryStorage({}));
  installAccountScope(() => accountScopeFor('user-1', 'token'));
  resetRecentReferences();
  rememberCaret(null);
});
afterEach(() => {
  removeTransport();
  installAccountScope(null);
  installStorage(undefined);
});

function storeWith(answer: (cmd: string, args: CommandArgs) => unknown = () => null) {
  const fake = installFakeTransport(answer);
  const store = createWorkspaceStore({ writesSettings: false });
  store.setState({ runtimeStatus: connected });
  return { fake, store };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('reference actions', () => {
  it('inserts a reference at the draft end, completes it from the snapshot and records it first in the recent list', async () => {
    const { fake, store } = storeWith((cmd) => (cmd === 'read_recent_references' ? [layer('Old')] : null));
    store.setState({
      draft: 'move @',
      // Only the snapshot fields this test reads.
      referenceSnapshot: { projectName: 'Shot', comps: [{ id: 'c', itemId: 7, name: 'Main' }], layers: [], footage: [] } as unknown as ReferenceSnapshot,
      isReferencePanelOpen: true,
    });
    store.getState().insertReference(layer('BG'));
    const state = store.getState();
    expect(state.draft).toBe('move @[Comp](Main)/[Layer](BG)');
    expect(state.isReferencePanelOpen).toBe(false);
    expect(state.selectedReferences).toHaveLength(1);
    expect(state.selectedReferences[0]).toMatchObject({ compId: 7, projectName: 'Shot', implicit: false });
    expect((state.selectedReferences[0] as { id: string }).id).toMatch(/^layer:Main:1:BG:[0-9a-f-]{36}$/);
    await flush();
    await flush();
    const written = fake.calls.find((call) => call.cmd === 'write_recent_references');
    expect((written?.args.references as { label: string }[]).map((item) => item.label)).toEqual(['BG', 'Old']);
    expect(recentReferences.getState().lists['user-1']).toHaveLength(2);
  });

  it('replaces and removes the right occurrence when two references share a display text', () => {
    const { store } = storeWith();
    const first = { ...layer('BG'), id: 'a' };
    const second = { ...layer('BG'), id: 'b' };
    store.setState({ draft: `x ${first.displayText} y ${first.displayText} z`, selectedReferences: [first, second] });
    store.getState().replaceReference('b', { ...second, id: 'ignored', displayText: `${first.displayText}/[Property](Opacity)` });
    expect(store.getState().draft).toBe(`x ${first.displayText} y ${first.displayText}/[Property](Opacity) z`);
    expect((store.getState().selectedReferences[1] as { id: string }).id).toBe('b');
    store.getState().removeReference('b');
    expect(store.getState().draft).toBe(`x ${first.displayText} y  z`);
    expect(store.getState().selectedReferences).toEqual([first]);
  });

  it('reads the snapshot and a comp\'s layers, and keeps failure texts as the status', async () => {
    const { fake, store } = storeWith((cmd) => {
      if (cmd === 'ae_reference_snapshot') return { projectName: 'Shot', selectedCompName: 'Main', status: 'Read 1 comp', comps: [{ id: 'c', itemId: 7, name: 'Main' }], layers: [] };
      throw new Error('Runtime unavailable');
    });
    store.getState().setReferencePanelOpen(true);
    await flush();
    expect(store.getState().referenceStatus).toBe('Read 1 comp');
    expect(fake.calls[0].args).toEqual({ request: { timeoutSeconds: 12 } });
    await store.getState().selectReferenceComp('Main');
    expect(store.getState()).toMatchObject({ referenceStatus: 'Runtime unavailable', isReferenceLayerLoading: false });
    store.setState({ runtimeStatus: { aeConnection: 'disconnected', label: '' } });
    await store.getState().refreshReferences();
    expect(store.getState().referenceStatus).toBe('Check the After Effects connection and try again.');
  });

  it('builds the live references and asks the comp tree for a missing frame rate', async () => {
    const selectedLayers = Array.from({ length: 6 }, (_, index) => ({ index: index + 1, name: `L${index + 1}`, id: 100 + index }));
    const { store } = storeWith((_cmd, args) => {
      const request = args.request as { toolName: string };
      if (request.toolName === 'get_active_context') {
        return {
          ok: true,
          data: {
            activeComp: { id: 7, name: 'Main' },
            projectName: 'Shot',
            currentTime: 1.5,
            selectedLayers,
            selectedProperties: [{ name: 'Position', layerId: 101, matchNamePath: ['ADBE Transform Group', 'ADBE Position'] }],
            selectedKeyframes: [{ keyIndex: 2, time: 1, layerId: 101, matchNamePath: ['ADBE Transform Group', 'ADBE Position'] }],
          },
        };
      }
      return { ok: true, data: { comp: { id: 7, frameRate: 24 } } };
    });
    const live = (await store.getState().refreshLiveContext()) as { id: string; label: string; displayText: string }[];
    expect(live.map((item) => item.id)).toEqual([
      'live:comp:7',
      'live:time:7',
      ...selectedLayers.map((item) => `live:layer:7:${item.index}`),
      'live:property:7:0',
      'live:keys:7:0',
    ]);
    expect(live[1].label).toBe('00:00:01:12');
    expect(live.at(-1)).toMatchObject({ label: 'Position · 2@00:00:01:00', displayText: '@[Comp](Main)/[Layer](L2)/[Property](Position)/[Keys](2)' });
    expect(store.getState().referenceTimeComp).toEqual({ id: 7, name: 'Main', frameRate: 24 });
    store.setState({ runtimeStatus: { aeConnection: 'disconnected', label: '' } });
    await store.getState().refreshLiveContext();
    expect(store.getState()).toMatchObject({ liveReferences: [], referenceTimeComp: undefined });
  });
});

describe('composer actions', () => {
  it.each([
    ['', 'Hello', 'Hello'],
    ['  Draft  \n', 'More', 'Draft\n\nMore'],
  ])('appendDraft(%j, %j)', (draft, text, expected) => {
    const { store } = storeWith();
    store.setState({ draft });
    store.getState().appendDraft(text);
    expect(store.getState().draft).toBe(expected);
  });

  it('inserts a skill token at the caret and closes the SkillPanel', () => {
    const { store } = storeWith();
    store.setState({ draft: 'use  now', isSkillPanelOpen: true });
    rememberCaret({ from: 4, to: 4 });
    store.getState().insertSkill({ name: 'story', source: 'local', displayName: 'Story (v2)', description: '', category: '', cover: null });
    const state = store.getState();
    expect(state.draft).toBe('use /[Skill](Story (v2\\)) now');
    expect(state.selectedSkills[0]).toMatchObject({ name: 'story', displayName: 'Story (v2)' });
    expect(state.selectedSkills[0].id).toMatch(/^skill:story:/);
    expect(state.isSkillPanelOpen).toBe(false);
  });

  it('keeps only enabled skills sorted by display name and skips a fresh list', async () => {
    const skills = [
      { name: 'zeta', displayName: 'Zeta', enabled: true, summary: 'Z', previewExamples: [{ dataUrl: 'data:image/png;base64,AA' }] },
      { name: 'off', enabled: false },
      { name: 'alpha', enabled: true, description: 'A', category: 'Motion' },
    ];
    const { fake, store } = storeWith((cmd) => (cmd === 'list_local_skills' ? { skills } : null));
    await store.getState().refreshComposerSkills({ maxAgeMs: 10_000 });
    expect(store.getState().composerSkills).toEqual([
      { name: 'alpha', source: '', displayName: 'alpha', description: 'A', category: 'Motion', cover: null },
      { name: 'zeta', source: '', displayName: 'Zeta', description: 'Z', category: '', cover: 'data:image/png;base64,AA' },
    ]);
    await store.getState().refreshComposerSkills({ maxAgeMs: 10_000 });
    expect(fake.calls.filter((call) => call.cmd === 'list_local_skills')).toHaveLength(1);
  });
});
