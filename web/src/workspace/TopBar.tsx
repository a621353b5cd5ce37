// The top bar: the shown conversation's title (renamed in place), the background agents,
// the After Effects status and the settings button. The bar itself drags the window.
import { useEffect, useRef, useState } from 'react';
import { DRAG_REGION_ATTRIBUTE, dragWindowOnPress } from '../bridge/windowDrag';
import { NEW_CONVERSATION_TITLE } from '../stores/conversation';
import { useWorkspace, workspaceStore } from '../contracts/workspaceStore';
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { WorkspaceSlot } from '../contracts/workspaceSlots';

const FOCUS_DELAY_MS = 20;

function TitleField({ title, onDone }: { title: string; onDone(next: string | undefined): void }) {
  const t = useT();
  const [value, setValue] = useState(title);
  const ref = useRef<HTMLInputElement>(null);
  const finished = useRef(false);
  useEffect(() => {
    const timer = setTimeout(() => {
      ref.current?.focus();
      ref.current?.select();
    }, FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);
  const finish = (next: string | undefined) => {
    if (finished.current) return;
    finished.current = true;
    onDone(next);
  };
  return (
    <input
      ref={ref}
      className="kiv-title-field"
      aria-label={t('workspace.topBar.titleLabel')}
      value={value}
      onChange={(event) => setValue(event.target.value)}
      onKeyDown={(event) => {
        if (event.key === 'Enter') finish(value);
        if (event.key === 'Escape') finish(undefined);
      }}
      onBlur={() => finish(value)}
    />
  );
}

export function TopBar() {
  const t = useT();
  const title = useWorkspace((state) => state.sessions.find((conversation) => conversation.id === state.activeSessionId)?.title ?? '');
  const status = useWorkspace((state) => state.runtimeStatus);
  const [editing, setEditing] = useState(false);
  const shown = title === '' || title === NEW_CONVERSATION_TITLE ? t('workspace.newConversation') : title;
  const connected = status.aeConnection === 'connected';

  const finish = (next: string | undefined) => {
    setEditing(false);
    const trimmed = next?.trim();
    if (trimmed && trimmed !== shown) void workspaceStore().getState().renameActiveSession(trimmed);
  };
  const onAeStatus = () => {
    if (connected) void workspaceStore().getState().refreshRuntimeStatus();
    else workspaceStore().getState().setSettingsOpen(true, 'ae');
  };

  return (
    <header className="kiv-top-bar" {...{ [DRAG_REGION_ATTRIBUTE]: '' }} onMouseDown={(event) => dragWindowOnPress(event.nativeEvent)}>
      <div className="kiv-top-bar-title">
        {editing ? (
          <TitleField title={shown} onDone={finish} />
        ) : (
          <button type="button" className="kiv-title-button" aria-label={`${shown} · ${t('workspace.topBar.rename')}`} title={t('workspace.topBar.rename')} onClick={() => setEditing(true)}>
            {shown}
          </button>
        )}
      </div>
      <div className="kiv-top-bar-actions">
        <WorkspaceSlot name="agentsPill" />
        <button type="button" className="kiv-ae-status" data-connected={connected} title={t('workspace.topBar.refreshAe')} onClick={onAeStatus}>
          <span className="kiv-status-dot" data-connected={connected} />
          {status.label || t('workspace.topBar.aeConnected')}
        </button>
        <button type="button" className="kiv-icon-button" aria-label={t('workspace.topBar.settings')} title={t('workspace.topBar.settings')} onClick={() => workspaceStore().getState().setSettingsOpen(true, 'general')}>
          <MaterialIcon name="settings" />
        </button>
      </div>
    </header>
  );
}
