// The workspace store's reference actions: the ReferencePanel's snapshot and layers,
// inserting and removing references in the composer, and the live context.
import type { StoreApi } from 'zustand/vanilla';
import { command } from '../../bridge/command';
import { trackMethods } from '../../bridge/settled';
import { currentLocale } from '../../texts/languageStore';
import { isObject, randomId, type JsonObject } from '../../stores/values';
import type { AeReference } from '../../stores/composerRecords';
import type { ReferenceActions, ReferenceSnapshot, TimeComp, WorkspaceState } from '../../contracts/workspaceState';
import { translate, type TextParams } from '../../texts/translate';
import { insertAtCaret } from '../editor/rememberedCaret';
import { currentAccountScope } from '../pageAccount';
import { activeCompOf, liveReferencesFrom, treeFrameRate } from './liveContext';
import { addRecentReference } from './recentReferences';
import { runtimeRead } from '../../engine/runtimeRead';

type Store = StoreApi<WorkspaceState>;

const SNAPSHOT_TIMEOUT_SECONDS = 12;
const LAYERS_TIMEOUT_SECONDS = 8;
const LIVE_TIMEOUT_SECONDS = 2;

const text = (key: string, params?: TextParams) => translate(currentLocale(), key, params);

export function emptySnapshot(): ReferenceSnapshot {
  return { projectName: null, activeCompName: null, selectedCompName: null, status: text('errors.reference.idle'), source: 'none', comps: [], layers: [], footage: [] };
}

export function snapshotOf(state: Pick<WorkspaceState, 'referenceSnapshot'>): ReferenceSnapshot {
  return state.referenceSnapshot ?? emptySnapshot();
}

const list = <T,>(value: unknown): T[] => (Array.isArray(value) ? (value.filter(isObject) as T[]) : []);

function snapshotFrom(value: JsonObject): ReferenceSnapshot {
  const textOrNull = (item: unknown) => (typeof item === 'string' && item !== '' ? item : null);
  return {
    projectName: textOrNull(value.projectName),
    activeCompName: textOrNull(value.activeCompName),
    selectedCompName: textOrNull(value.selectedCompName),
    status: typeof value.status === 'string' && value.status !== '' ? value.status : text('errors.reference.read'),
    source: typeof value.source === 'string' ? value.source : 'none',
    comps: list(value.comps),
    layers: list(value.layers),
    footage: list(value.footage),
  };
}

const failureText = (error: unknown) => (error instanceof Error ? error.message : typeof error === 'string' ? error : String(error));
const isConnected = (state: WorkspaceState) => state.runtimeStatus.aeConnection === 'connected';

function serverRootArgument(state: WorkspaceState): { serverRoot?: string } {
  return state.settings.aeServerRoot ? { serverRoot: state.settings.aeServerRoot } : {};
}

// Records a reference in the signed-in account's recent list (nothing without an account).
export function recordRecent(reference: JsonObject, projectName: string | null): void {
  const record = reference.projectName === undefined && projectName ? { ...reference, projectName } : reference;
  void addRecentReference(currentAccountScope().key, record);
}

// Replaces the (k+1)-th occurrence of `needle` in `haystack`.
function replaceOccurrence(haystack: string, needle: string, k: number, replacement: string): string {
  if (needle === '') return haystack;
  let at = -1;
  for (let seen = 0; seen <= k; seen += 1) {
    at = haystack.indexOf(needle, at + 1);
    if (at < 0) return haystack;
  }
  return haystack.slice(0, at) + replacement + haystack.slice(at + needle.length);
}

// The selected reference with that id, its display text and how many earlier selected
// references share that text.
function selectedOccurrence(selected: readonly unknown[], id: string) {
  const index = selected.findIndex((item) => isObject(item) && item.id === id);
  if (index < 0) return undefined;
  const displayText = String((selected[index] as JsonObject).displayText ?? '');
  const earlier = selected.slice(0, index).filter((item) => isObject(item) && item.displayText === displayText).length;
  return { index, displayText, earlier };
}

export function referenceActions(store: Store): ReferenceActions {
  const set = store.setState;
  const get = store.getState;
  let liveRefresh: Promise<AeReference[]> | null = null;
  let liveRequest = 0;

  async function readLiveContext(): Promise<AeReference[]> {
    const request = ++liveRequest;
    const requestedAt = Date.now();
    const serverRoot = get().settings.aeServerRoot;
    set({ liveContextRequestedAt: requestedAt });
    const current = () => request === liveRequest && isConnected(get()) && get().settings.aeServerRoot === serverRoot;
    const read = (toolName: string, args: JsonObject) => runtimeRead(toolName, args, { serverRoot, timeoutSeconds: LIVE_TIMEOUT_SECONDS }).catch(() => undefined);
    const data = await read('get_active_context', {});
    const now = new Date();
    const comp = activeCompOf(data);
    let references = liveReferencesFrom(data, now);
    let timeComp: TimeComp | undefined = comp?.frameRate ? { id: comp.id, name: comp.name, frameRate: comp.frameRate } : undefined;
    if (comp && !comp.frameRate) {
      if (current()) set({ liveReferences: references, referenceTimeComp: undefined });
      const rate = treeFrameRate(await read('get_comp_tree', { target: { comp: { id: comp.id } } }), comp.id);
      if (rate !== undefined) {
        timeComp = { id: comp.id, name: comp.name, frameRate: rate };
        references = liveReferencesFrom(data, now, rate);
      }
    }
    if (current()) set({ liveReferences: references, referenceTimeComp: timeComp });
    return references;
  }

  const actions: ReferenceActions = {
    toggleReferencePanel() {
      const open = !get().isReferencePanelOpen;
      set(open ? { isReferencePanelOpen: true, isSkillPanelOpen: false } : { isReferencePanelOpen: false });
      if (open && isConnected(get())) void actions.refreshReferences();
    },
    setReferencePanelOpen(open) {
      set(open ? { isReferencePanelOpen: true, isSkillPanelOpen: false } : { isReferencePanelOpen: false });
      const state = get();
      if (open && isConnected(state) && snapshotOf(state).comps.length === 0 && !state.isReferenceLoading) void actions.refreshReferences();
    },
    async refreshReferences() {
      if (!isConnected(get())) {
        set({ referenceSnapshot: emptySnapshot(), referenceStatus: text('errors.reference.checkConnection') });
        return;
      }
      set({ isReferenceLoading: true, referenceStatus: text('errors.reference.reading') });
      try {
        const result = await command('ae_reference_snapshot', { request: { ...serverRootArgument(get()), timeoutSeconds: SNAPSHOT_TIMEOUT_SECONDS } });
        if (!result) throw new Error(text('errors.reference.requiresDesktop'));
        const snapshot = snapshotFrom(result);
        set({ referenceSnapshot: snapshot, referenceStatus: snapshot.status });
      } catch (error) {
        set({ referenceSnapshot: emptySnapshot(), referenceStatus: failureText(error) });
      } finally {
        set({ isReferenceLoading: false });
      }
    },
    async selectReferenceComp(compName) {
      set({
        referenceSnapshot: { ...snapshotOf(get()), selectedCompName: compName, layers: [] },
        isReferenceLayerLoading: true,
        referenceStatus: text('errors.reference.readingLayers', { comp: compName }),
      });
      try {
        const result = await command('ae_reference_layers', {
          request: { ...serverRootArgument(get()), compName, timeoutSeconds: LAYERS_TIMEOUT_SECONDS },
        });
        if (!result) throw new Error(text('errors.reference.layersRequireDesktop'));
        const snapshot = snapshotOf(get());
        set({
          referenceSnapshot: {
            ...snapshot,
            selectedCompName: typeof result.selectedCompName === 'string' ? result.selectedCompName : compName,
            layers: list(result.layers),
            status: typeof result.status === 'string' ? result.status : snapshot.status,
          },
          referenceStatus: typeof result.status === 'string' ? result.status : text('errors.reference.readLayers', { comp: compName }),
        });
      } catch (error) {
        set({ referenceSnapshot: { ...snapshotOf(get()), layers: [] }, referenceStatus: failureText(error) });
      } finally {
        set({ isReferenceLayerLoading: false });
      }
    },
    insertReference(value) {
      if (!isObject(value)) return;
      const state = get();
      const snapshot = snapshotOf(state);
      const reference: AeReference = { ...value, implicit: false, id: `${String(value.id ?? '')}:${randomId()}` };
      if (reference.compId === undefined || reference.compId === null) {
        const comp = snapshot.comps.find((item) => item.name === reference.compName);
        if (comp?.itemId !== undefined) reference.compId = comp.itemId;
      }
      if (reference.projectName === undefined && snapshot.projectName) reference.projectName = snapshot.projectName;
      if (reference.capturedAt === undefined) reference.capturedAt = new Date().toISOString();
      recordRecent(reference, snapshot.projectName);
      const selected = state.selectedReferences.some((item) => isObject(item) && item.id === reference.id)
        ? state.selectedReferences
        : [...state.selectedReferences, reference];
      set({ draft: insertAtCaret(state.draft, String(reference.displayText ?? '')), selectedReferences: selected, isReferencePanelOpen: false });
    },
    removeReference(id) {
      const state = get();
      const found = selectedOccurrence(state.selectedReferences, id);
      if (!found) return;
      set({
        selectedReferences: state.selectedReferences.filter((_, position) => position !== found.index),
        draft: replaceOccurrence(state.draft, found.displayText, found.earlier, ''),
      });
    },
    replaceReference(id, next) {
      const state = get();
      const found = selectedOccurrence(state.selectedReferences, id);
      if (!found || !isObject(next)) return;
      const record: AeReference = { ...next, id };
      recordRecent(record, snapshotOf(state).projectName);
      set({
        selectedReferences: state.selectedReferences.map((item, position) => (position === found.index ? record : item)),
        draft: replaceOccurrence(state.draft, found.displayText, found.earlier, String(record.displayText ?? '')),
      });
    },
    async refreshLiveContext(force = false) {
      if (!isConnected(get())) {
        liveRequest += 1;
        set({ liveReferences: [], referenceTimeComp: undefined, liveContextRequestedAt: undefined });
        return [];
      }
      if (liveRefresh) {
        if (!force) return liveRefresh;
        await liveRefresh.catch(() => {});
        return actions.refreshLiveContext(true);
      }
      const refresh = readLiveContext().finally(() => {
        if (liveRefresh === refresh) liveRefresh = null;
      });
      liveRefresh = refresh;
      return refresh;
    },
  };
  // The panel ignores keys while it reads: its reads are pending work.
  trackMethods(actions, ['refreshReferences', 'selectReferenceComp']);
  return actions;
}
