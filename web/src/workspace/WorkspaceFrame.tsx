// The live workspace: the sidebar and the main column (panel-update banner, top bar,
// banners, the conversation or the empty hub, the composer dock, and the dialogs), and
// the activities it runs while the user is signed in.
import { useEffect, useRef, useState } from 'react';
import { buildBackendConfig } from '../stores/backendConfig';
import { authStore, PROFILE_UPDATED_EVENT, useAuth } from '../stores/auth';
import { modelDisplayName } from '../stores/modelId';
import { useOverlay } from '../stores/overlayStore';
import { isObject, type JsonObject } from '../stores/values';
import { useWorkspace, workspaceStore } from '../contracts/workspaceStore';
import { useT } from '../texts/t';
import { Banners, PanelUpdateBanner } from './Banners';
import { browserPerfRegistry, startPerformanceProbe } from './performanceProbe';
import { browserPollingEnvironment } from '../engine/runtimeStatus';
import { Sidebar } from './Sidebar';
import { TopBar } from './TopBar';
import {
  clearanceText, forwardDockWheel, startLayoutDiagnostics, startModelCatalogRefresh, startQuickSessionLink, startTitleRefreshLoop,
} from './workspaceActivities';
import { workspaceHooks } from '../contracts/workspaceHooks';
import { WorkspaceSlot } from '../contracts/workspaceSlots';
import './workspace.css';

function useSidebarProfile(): JsonObject | undefined {
  const [profile, setProfile] = useState<JsonObject>();
  const userId = useAuth((state) => state.user?.id);
  const accessToken = useAuth((state) => state.session?.accessToken);
  const settingsOpen = useWorkspace((state) => state.isSettingsOpen);
  const baseUrl = useWorkspace((state) => state.settings.backendBaseUrl);
  const installationId = useWorkspace((state) => state.settings.installationId);
  const modelId = useWorkspace((state) => state.settings.modelId);
  useEffect(() => {
    if (!userId) return undefined;
    let current = true;
    authStore()
      .readProfile(buildBackendConfig(workspaceStore().getState().settings))
      .then((value) => current && setProfile(isObject(value) ? value : undefined))
      .catch(() => current && setProfile(undefined));
    return () => {
      current = false;
    };
  }, [userId, accessToken, settingsOpen, baseUrl, installationId, modelId]);
  useEffect(() => {
    const replace = (event: Event) => {
      const detail = (event as CustomEvent).detail;
      if (isObject(detail)) setProfile(detail);
    };
    window.addEventListener(PROFILE_UPDATED_EVENT, replace);
    return () => window.removeEventListener(PROFILE_UPDATED_EVENT, replace);
  }, []);
  return profile;
}

function useWorkspaceActivities(scrollRef: React.RefObject<HTMLDivElement | null>, dockRef: React.RefObject<HTMLDivElement | null>): void {
  const userId = useAuth((state) => state.user?.id);
  const signedIn = useAuth((state) => state.status === 'signedIn' && Boolean(state.session?.accessToken));
  const hydrated = useWorkspace((state) => state.hydrated);
  const backendEnabled = useWorkspace((state) => state.settings.backendEnabled);
  const shortcut = useWorkspace((state) => state.settings.quickKivShortcut);
  const skillToOpen = useOverlay((state) => state.skillToOpen);
  const onboardedFor = useRef<string | undefined>(undefined);

  useEffect(() => {
    if (!signedIn) return;
    const store = workspaceStore().getState();
    void store.hydrate();
    void store.refreshRuntimeStatus();
  }, [signedIn, userId]);
  useEffect(() => (signedIn ? workspaceStore().getState().startRuntimeStatusPolling(browserPollingEnvironment()) : undefined), [signedIn]);
  useEffect(() => (signedIn && hydrated ? startModelCatalogRefresh(workspaceStore()) : undefined), [signedIn, hydrated]);
  useEffect(() => (signedIn ? startQuickSessionLink() : undefined), [signedIn]);
  useEffect(() => (signedIn && backendEnabled ? startTitleRefreshLoop(workspaceStore()) : undefined), [signedIn, backendEnabled]);
  useEffect(() => (hydrated ? workspaceHooks().registerQuickShortcut(shortcut) : undefined), [hydrated, shortcut]);
  useEffect(() => {
    if (skillToOpen) workspaceStore().getState().setSettingsOpen(true, 'skills');
  }, [skillToOpen]);
  useEffect(() => {
    const key = workspaceStore().getState().hydratedAccountId;
    if (!signedIn || !hydrated || key === undefined || onboardedFor.current === key) return;
    onboardedFor.current = key;
    workspaceHooks().consumePendingAeSetupOnboarding(key);
  }, [signedIn, hydrated]);
  useEffect(() => {
    if (!scrollRef.current || !dockRef.current) return undefined;
    return forwardDockWheel(dockRef.current, scrollRef.current, () => workspaceHooks().stopFollowingNewest());
  }, [scrollRef, dockRef]);
  const developerMode = useWorkspace((state) => state.settings.developerMode);
  useEffect(() => {
    if (!developerMode || !hydrated || !scrollRef.current || !dockRef.current) return undefined;
    return startPerformanceProbe(scrollRef.current, dockRef.current, browserPerfRegistry());
  }, [developerMode, hydrated, scrollRef, dockRef]);
  useEffect(
    () =>
      startLayoutDiagnostics(() => {
        const state = workspaceStore().getState();
        const shown = state.sessions.find((conversation) => conversation.id === state.activeSessionId);
        const scroll = scrollRef.current;
        const eventCount = shown?.events.length ?? 0;
        return {
          hasActiveSession: shown !== undefined,
          mode: 'main',
          shouldRenderThread: eventCount > 0,
          eventCount,
          clientHeight: scroll?.clientHeight ?? 0,
          scrollHeight: scroll?.scrollHeight ?? 0,
          scrollTop: scroll?.scrollTop ?? 0,
          clearance: clearanceText(scroll ? getComputedStyle(scroll).getPropertyValue('--kiv-composer-dock-clearance') : ''),
          dockHeight: dockRef.current?.getBoundingClientRect().height ?? 0,
          innerHeight: window.innerHeight,
        };
      }),
    [scrollRef, dockRef],
  );
}

function ModelUnavailableLine({ modelId }: { modelId: string }) {
  const t = useT();
  const entries = useWorkspace((state) => state.modelCatalogEntries);
  return (
    <div className="kiv-model-line" role="status">
      <span>{t('errors.models.switchedDefault', { model: modelDisplayName(modelId, entries[modelId]) })}</span>
      <button type="button" onClick={() => workspaceStore().getState().setSessionModel(modelId)}>{t('common.close')}</button>
    </div>
  );
}

export function WorkspaceFrame() {
  const t = useT();
  const scrollRef = useRef<HTMLDivElement>(null);
  const dockRef = useRef<HTMLDivElement>(null);
  const [feedbackOpen, setFeedbackOpen] = useState(false);
  const profile = useSidebarProfile();
  useWorkspaceActivities(scrollRef, dockRef);
  const shown = useWorkspace((state) => state.sessions.find((conversation) => conversation.id === state.activeSessionId) ?? state.sessions[0]);
  const settingsOpen = useWorkspace((state) => state.isSettingsOpen);
  const settingsTab = useWorkspace((state) => state.settingsTab);
  const readOnly = useWorkspace((state) => (shown ? state.isConversationReadOnly(shown.id) : false));
  const hasEvents = shown !== undefined && shown.events.length > 0;

  return (
    <div className="kiv-workspace">
      <Sidebar profile={profile} onFeedback={() => setFeedbackOpen(true)} />
      <main className="kiv-main-column">
        <PanelUpdateBanner />
        <TopBar />
        <Banners />
        <div ref={scrollRef} className="kiv-scroll-area">
          {shown ? hasEvents ? <WorkspaceSlot name="conversationView" props={{ conversation: shown }} /> : <WorkspaceSlot name="emptyHub" props={{ conversation: shown }} /> : null}
        </div>
        <div ref={dockRef} className="kiv-composer-area">
          {shown?.modelUnavailable ? <ModelUnavailableLine modelId={shown.modelId} /> : null}
          <WorkspaceSlot name="composerDock" props={{ placeholder: t(hasEvents ? 'workspace.placeholder.continue' : 'workspace.placeholder.new'), readOnly }} />
        </div>
        <WorkspaceSlot name="settings" props={{ open: settingsOpen, tab: settingsTab, onClose: () => workspaceStore().getState().setSettingsOpen(false) }} />
        <WorkspaceSlot name="feedback" props={{ open: feedbackOpen, onClose: () => setFeedbackOpen(false) }} />
      </main>
    </div>
  );
}
