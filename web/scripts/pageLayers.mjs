// The page's layers, lowest first. A module may import modules of its own area and of
// lower layers only; areas that share a layer never import each other. An area is a
// folder of web/src or one file; a file entry places that file apart from its folder.
export const PAGE_LAYERS = [
  ['base'],
  ['texts'],
  ['bridge'],
  ['stores'],
  // The workspace's contracts: its state's types, the store every feature reads, and the
  // registration points the features fill.
  ['workspace/workspaceState.ts', 'workspace/workspaceStore.ts', 'workspace/workspaceHooks.ts', 'workspace/workspaceSlots.tsx'],
  ['engine'],
  ['thread'],
  ['composer'],
  ['account'],
  ['settings'],
  ['workspace'],
  ['boot'],
  ['main.tsx', 'testing'],
];
