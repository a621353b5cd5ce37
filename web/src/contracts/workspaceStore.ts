// The one workspace store every view reads: `useWorkspace` selects from it, `workspaceStore()`
// hands it out. Its state's slices are typed in `contracts/workspaceState.ts` and assembled in
// `workspace/assembleWorkspaceStore.ts`; the page's start installs that assembly here, so
// this module needs none of the features whose actions make up the store.
import { useStore } from 'zustand';
import type { WorkspaceState, WorkspaceStore, WorkspaceStoreOptions } from './workspaceState';

export type {
  InitialWorkspaceState,
  RefreshStatus,
  RuntimeStatus,
  StatusLine,
  WorkspaceState,
  WorkspaceStore,
  WorkspaceStoreOptions,
} from './workspaceState';

export type WorkspaceStoreAssembly = (options: WorkspaceStoreOptions) => WorkspaceStore;

let assembly: WorkspaceStoreAssembly | null = null;
let store: WorkspaceStore | null = null;

export function installWorkspaceStoreAssembly(next: WorkspaceStoreAssembly): void {
  assembly = next;
}

// A new store of the installed assembly.
export function createWorkspaceStore(options: WorkspaceStoreOptions): WorkspaceStore {
  if (!assembly) throw new Error('The workspace store is used before the page installed its assembly.');
  return assembly(options);
}

export function installWorkspaceStore(next: WorkspaceStore): void {
  store = next;
}

export function workspaceStore(): WorkspaceStore {
  store ??= createWorkspaceStore({ writesSettings: true });
  return store;
}

export function useWorkspace<T>(select: (state: WorkspaceState) => T): T {
  return useStore(workspaceStore(), select);
}
