// Start-up after the failure handlers: locale, theme, the rendered root and, on the
// development host's bridge, the handle the end-to-end tests use.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { installAccountScreens } from '../account/installAccountScreens';
import { installSettingsScreen } from '../settings/installSettingsScreen';
import { setUiLocale } from '../bridge/commands';
import { hostKind } from '../bridge/host';
import { windowModeOf } from '../bridge/windowMode';
import { installConversationEngine } from '../engine/conversationEngineSetup';
import * as engineDev from '../engine/engineDev';
import * as bridge from '../bridge/bridge';
import * as shellServices from '../bridge/shellServices';
import { whenSettled } from '../bridge/settled';
import { buildBackendUrl } from '../stores/buildSettings';
import { authStore } from '../stores/auth';
import { languageStore, setDocumentLanguage } from '../texts/languageStore';
import { overlayStore } from '../stores/overlayStore';
import { themeStore } from '../stores/themeStore';
import { installWorkspaceStore, installWorkspaceStoreAssembly, workspaceStore } from '../contracts/workspaceStore';
import { createWorkspaceStore } from '../workspace/assembleWorkspaceStore';
import type { Locale } from '../texts/tables';
import { App } from '../workspace/App';
import '../thread/install';
import { installAgentTurns, turnDevHandle } from '../thread/installAgentTurns';
import { installDesktopTools } from '../engine/tools/installTools';
import { installComposerDock } from '../composer/dock/installComposerDock';
import { installComposerReferences } from '../composer/references/installReferences';
import { installUpdateFlow } from '../workspace/updateSetup';
import { installQuickWindow } from '../workspace/quickSetup';
import { updateActions } from '../settings/updatePort';

function applyLocale(locale: Locale): void {
  setDocumentLanguage(locale);
  setUiLocale(locale).catch(() => {});
}

export function start(): void {
  installWorkspaceStoreAssembly(createWorkspaceStore);
  const mode = windowModeOf(window.location.search, window.location.pathname);
  // The Quick window never writes the settings; the main window owns them.
  if (mode === 'quick-kiv') installWorkspaceStore(createWorkspaceStore({ writesSettings: false }));
  const languages = languageStore();
  applyLocale(languages.getState().locale);
  languages.subscribe((state, previous) => {
    if (state.locale !== previous.locale) applyLocale(state.locale);
  });
  themeStore();
  installConversationEngine();
  installAccountScreens();
  installSettingsScreen();
  installAgentTurns();
  installDesktopTools();
  installComposerReferences();
  installComposerDock();
  installUpdateFlow();
  installQuickWindow();
  if (hostKind() === 'http') {
    (window as unknown as { __kivDev: unknown }).__kivDev = {
      bridge,
      shell: shellServices,
      backendUrl: buildBackendUrl,
      engine: { ...engineDev, ...turnDevHandle() },
      update: updateActions(),
      stores: { language: languages, theme: themeStore(), overlay: overlayStore, workspace: workspaceStore(), auth: authStore() },
      // Resolves once the workspace has loaded and no save, load or sync is in flight.
      settled: () => whenSettled(workspaceStore()),
    };
  }
  // Both windows follow the shared session from the start; the restore also moves an
  // older page's session out of local storage.
  void authStore().ensureInitialised();
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <App mode={mode} />
    </StrictMode>,
  );
}
