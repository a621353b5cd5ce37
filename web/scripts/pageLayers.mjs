// The page's layers, lowest first. A module may import modules of its own area and of
// lower layers only; areas that share a layer never import each other. An area is a
// folder of web/src, one file, or a named group of files; the longest path naming a module
// places it, so a file entry sets that file apart from its folder.
export const PAGE_LAYERS = [
  ['base'],
  ['texts'],
  ['bridge'],
  ['stores'],
  [
    {
      // What every feature plugs into: the workspace store, its hooks, slots and actions.
      area: 'workspace contracts',
      paths: [
        'stores/workspaceStore.ts',
        'workspace/workspaceHooks.ts',
        'workspace/workspaceSlots.tsx',
        'workspace/workspaceActions.ts',
      ],
    },
  ],
  ['engine'],
  ['thread'],
  ['composer'],
  ['account'],
  ['settings'],
  ['workspace'],
  ['boot'],
  ['main.tsx', 'testing'],
];

// Wrong-way imports not yet untangled, each [importer, imported]. The check tolerates
// exactly these (and the loops they close) and fails once one of them is gone, so the
// list only shrinks. The workspace store still assembles its slices itself; the
// remote caches' refresh takes it as an argument; the onboarding dialog and the account
// installer still reach into settings.
export const KNOWN_WRONG_WAY_IMPORTS = [
  ['account/OnboardingDialog.tsx', 'settings/GeneralTab.tsx'],
  ['account/OnboardingDialog.tsx', 'settings/PreferenceChoices.tsx'],
  ['account/installAccountScreens.ts', 'settings/SettingsHost.tsx'],
  ['stores/backendRefresh.ts', 'stores/workspaceStore.ts'],
  ['stores/workspaceStore.ts', 'composer/conversationPersistence.ts'],
  ['stores/workspaceStore.ts', 'composer/storeCommands.ts'],
  ['stores/workspaceStore.ts', 'composer/editor/composerActions.ts'],
  ['stores/workspaceStore.ts', 'composer/editor/composerSkills.ts'],
  ['stores/workspaceStore.ts', 'composer/references/referenceActions.ts'],
  ['stores/workspaceStore.ts', 'composer/references/timeRange.ts'],
  ['stores/workspaceStore.ts', 'engine/runtimeStatus.ts'],
  ['stores/workspaceStore.ts', 'workspace/conversationListActions.ts'],
  ['stores/workspaceStore.ts', 'workspace/serverConversations.ts'],
];

// Imports inside one area that still close a loop, each [importer, imported]: the store's
// state type lives with its assembly, which calls the workspace's actions. The check fails
// once one of them is gone.
export const KNOWN_LOOP_IMPORTS = [['workspace/workspaceActions.ts', 'stores/workspaceStore.ts']];
