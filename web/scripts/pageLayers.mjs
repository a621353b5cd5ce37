// The page's layers, lowest first. A module may import modules of its own area and of
// lower layers only; areas that share a layer never import each other. An area is a
// folder of web/src, one file, or a named group of files; the longest path naming a module
// places it, so a file entry sets that file apart from its folder. A path beginning '../'
// names modules outside web/src that the page builds from.
export const PAGE_LAYERS = [
  [
    {
      // Rules the harness script follows too (the plan's), in its source folder; they
      // import nothing.
      area: 'shared rules',
      paths: ['../../resources/KivSidecar/src/shared'],
    },
  ],
  ['base'],
  ['texts'],
  ['bridge'],
  ['stores'],
  ['ui'],
  // What every feature plugs into: the workspace store and its state's types, its hooks,
  // slots and actions, and the refresh of its remote caches.
  ['contracts'],
  ['engine'],
  ['thread'],
  ['composer'],
  ['account'],
  ['settings'],
  ['workspace'],
  ['boot'],
  ['main.tsx', 'testing'],
];

