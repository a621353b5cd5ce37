// The sidebar: window buttons and feedback, search, the After Effects project, the
// conversation list with its menu, in-place rename and export card, and the account.
import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent as ReactMouseEvent } from 'react';
import { failureText } from '../bridge/backendError';
import { opener, windowControls } from '../bridge/shellServices';
import { DRAG_REGION_ATTRIBUTE, dragWindowOnPress } from '../bridge/windowDrag';
import { useAuth } from '../stores/auth';
import type { JsonObject } from '../stores/values';
import { useWorkspace, workspaceStore } from '../contracts/workspaceStore';
import { Avatar } from '../thread/Avatar';
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { projectLine } from '../engine/runtimeStatus';
import { accountLine, menuPosition, sidebarRows, type SidebarRow } from './sidebarModel';
import { WorkspaceSlot } from '../contracts/workspaceSlots';

type ExportCard = { phase: 'choosing' } | { phase: 'done'; path: string } | { phase: 'failed'; message: string };

async function copyText(text: string, unavailable: string): Promise<void> {
  if (typeof navigator !== 'undefined' && navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch {
      // Falls back to a hidden text field below.
    }
  }
  const field = document.createElement('textarea');
  field.value = text;
  field.setAttribute('readonly', '');
  field.style.position = 'fixed';
  field.style.opacity = '0';
  document.body.appendChild(field);
  field.select();
  const copied = document.execCommand('copy');
  field.remove();
  if (!copied) throw new Error(unavailable);
}

function windowAction(action: () => Promise<unknown>, what: string) {
  action().catch((error: unknown) => console.warn(`Kiv: ${what} failed`, error));
}

function SidebarHeader({ onFeedback }: { onFeedback(): void }) {
  const t = useT();
  const toggleMaximized = async () => {
    const maximized = await windowControls.isMaximized();
    await (maximized ? windowControls.unmaximize() : windowControls.maximize());
  };
  return (
    <div className="kiv-sidebar-header" {...{ [DRAG_REGION_ATTRIBUTE]: '' }} onMouseDown={(event) => dragWindowOnPress(event.nativeEvent)}>
      <div className="kiv-window-buttons">
        <button type="button" className="kiv-window-button kiv-window-close" aria-label={t('sidebar.window.closeAria')} onClick={() => windowAction(windowControls.close, 'closing the window')} />
        <button type="button" className="kiv-window-button kiv-window-minimize" aria-label={t('sidebar.window.minimizeAria')} title={t('sidebar.window.minimize')} onClick={() => windowAction(windowControls.minimize, 'minimizing the window')} />
        <button type="button" className="kiv-window-button kiv-window-maximize" aria-label={t('sidebar.window.maximizeAria')} title={t('sidebar.window.maximize')} onClick={() => windowAction(toggleMaximized, 'maximizing the window')} />
      </div>
      <button type="button" className="kiv-icon-button" aria-label={t('sidebar.feedback.open')} title={t('sidebar.feedback.title')} onClick={onFeedback}>
        <MaterialIcon name="chat_bubble" />
      </button>
    </div>
  );
}

function ProjectSection() {
  const t = useT();
  const status = useWorkspace((state) => state.runtimeStatus);
  const line = projectLine(status);
  const name =
    line.kind === 'name' ? line.name
      : line.kind === 'disconnected' ? t('sidebar.project.aeDisconnected')
        : line.kind === 'unsaved' ? t('sidebar.project.unsaved')
          : line.kind === 'reading' ? t('sidebar.project.reading')
            : t('sidebar.project.statusUnavailable');
  return (
    <section className="kiv-sidebar-section">
      <h2 className="kiv-sidebar-heading">{t('sidebar.section.project')}</h2>
      <button type="button" className="kiv-project-button" title={t('sidebar.project.refreshTitle')} data-connected={status.aeConnection === 'connected'} onClick={() => void workspaceStore().getState().refreshRuntimeStatus()}>
        <span className="kiv-ae-icon" aria-hidden="true">Ae</span>
        <span className="kiv-project-name">{name}</span>
        <span className="kiv-project-label">{status.label}</span>
      </button>
    </section>
  );
}

function RenameField({ title, onDone }: { title: string; onDone(next: string | undefined): void }) {
  const [value, setValue] = useState(title);
  const ref = useRef<HTMLInputElement>(null);
  const finished = useRef(false);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const finish = (next: string | undefined) => {
    if (finished.current) return;
    finished.current = true;
    onDone(next);
  };
  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') finish(value);
    if (event.key === 'Escape') finish(undefined);
  };
  return <input ref={ref} className="kiv-rename-field" value={value} onChange={(event) => setValue(event.target.value)} onKeyDown={onKey} onBlur={() => finish(value)} />;
}

function ConversationRow(props: { row: SidebarRow; renaming: boolean; onRenameStart(): void; onRenameDone(next: string | undefined): void; onMenu(event: ReactMouseEvent): void }) {
  const t = useT();
  const { row } = props;
  const current = row.tone === 'active';
  const readOnly = useWorkspace((state) => state.readOnlySessionIds.includes(row.id));
  return (
    <li
      className="kiv-conversation-row"
      data-conversation-id={row.id}
      data-read-only={readOnly}
      data-tone={row.tone}
      data-current={current}
      data-buddy-motion={current || row.running ? 'running' : 'paused'}
      onContextMenu={props.onMenu}
    >
      <button type="button" className="kiv-conversation-select" onClick={() => void workspaceStore().getState().selectSession(row.id)} onDoubleClick={readOnly ? undefined : props.onRenameStart}>
        <span className="kiv-conversation-avatar" data-running={row.running}>
          <Avatar character={row.kivAvatar} size={20} animate={current || row.running} />
          {row.iconTone === 'warning' ? <span className="kiv-incomplete-dot" title={t('sidebar.session.incomplete')} /> : null}
        </span>
        {props.renaming ? null : <span className="kiv-conversation-title">{row.title}</span>}
        {row.backgroundRunning ? <span className="kiv-background-dot" title={t('thread.background.runningElsewhere')} /> : null}
        {row.backendTraceStatus === 'failed' ? (
          <span className="kiv-trace-failed" title={t('sidebar.trace.failed')}>
            <MaterialIcon name="cloud_off" />
          </span>
        ) : null}
      </button>
      {props.renaming ? <RenameField title={row.title} onDone={props.onRenameDone} /> : null}
      <button
        type="button"
        className="kiv-archive-button"
        disabled={row.running}
        title={t(row.running ? 'sidebar.archiveRunningDisabled' : 'sidebar.archiveConversation')}
        aria-label={t(row.running ? 'sidebar.archiveRunningDisabled' : 'sidebar.archiveConversation')}
        onClick={() => void workspaceStore().getState().archiveSession(row.id)}
      >
        <MaterialIcon name="archive" />
      </button>
    </li>
  );
}

interface MenuState {
  row: SidebarRow;
  left: number;
  top: number;
}

function ContextMenu({ menu, onClose, onRename, onExport }: { menu: MenuState; onClose(): void; onRename(): void; onExport(): void }) {
  const t = useT();
  const ref = useRef<HTMLDivElement>(null);
  // A conversation the Quick window runs keeps its title until the run ends.
  const readOnly = useWorkspace((state) => state.readOnlySessionIds.includes(menu.row.id));
  useEffect(() => {
    const press = (event: PointerEvent) => {
      if (!ref.current?.contains(event.target as Node)) onClose();
    };
    const key = (event: globalThis.KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    document.addEventListener('pointerdown', press);
    document.addEventListener('keydown', key);
    return () => {
      document.removeEventListener('pointerdown', press);
      document.removeEventListener('keydown', key);
    };
  }, [onClose]);
  const copyId = async () => {
    onClose();
    try {
      await copyText(menu.row.copyId, t('sidebar.clipboardUnavailable'));
    } catch (error) {
      window.alert(t('sidebar.copyIdFailed', { error: failureText(error) }));
    }
  };
  return (
    <div ref={ref} className="kiv-context-menu" role="menu" style={{ left: menu.left, top: menu.top }}>
      <button type="button" role="menuitem" onClick={() => (onClose(), onExport())}>{t('sidebar.menu.export')}</button>
      <button type="button" role="menuitem" disabled={readOnly} onClick={() => (onClose(), onRename())}>{t('sidebar.menu.rename')}</button>
      <button type="button" role="menuitem" disabled={menu.row.running} onClick={() => (onClose(), void workspaceStore().getState().archiveSession(menu.row.id))}>
        {t('sidebar.menu.archive')}
      </button>
      <button type="button" role="menuitem" onClick={() => void copyId()}>{t('sidebar.menu.copyId')}</button>
    </div>
  );
}

function ExportCardView({ card, onDismiss }: { card: ExportCard; onDismiss(): void }) {
  const t = useT();
  return (
    <div className="kiv-export-card" data-phase={card.phase} role="status">
      {card.phase === 'choosing' ? (
        <p><span className="kiv-spin"><MaterialIcon name="progress_activity" /></span> {t('sidebar.export.choosing')}</p>
      ) : card.phase === 'done' ? (
        <>
          <p>{t('sidebar.export.done')}</p>
          <p className="kiv-export-path">{card.path}</p>
          <button type="button" onClick={() => windowAction(() => opener.revealItems([card.path]), 'revealing the export')}>{t('sidebar.export.showInFinder')}</button>
        </>
      ) : (
        <p>{card.message}</p>
      )}
      <button type="button" className="kiv-export-dismiss" aria-label={t('sidebar.export.dismiss')} onClick={onDismiss}>
        <MaterialIcon name="close" />
      </button>
    </div>
  );
}

function AccountFooter({ profile }: { profile?: JsonObject }) {
  const t = useT();
  const user = useAuth((state) => state.user);
  const line = accountLine(profile, user ? { ...user } : undefined, t('workspace.account.fallbackName'));
  return (
    <div className="kiv-sidebar-footer">
      <button
        type="button"
        className="kiv-account-button"
        aria-label={`${line.name} · ${t('sidebar.account.open')}`}
        title={line.name}
        onClick={() => workspaceStore().getState().setSettingsOpen(true, 'user')}
      >
        {line.avatarUrl ? <img src={line.avatarUrl} alt={t('sidebar.account.avatarAlt', { name: line.name })} /> : <span className="kiv-account-initial" data-initial={line.initial} aria-hidden="true" />}
        <span className="kiv-account-name">{line.name}</span>
      </button>
      <WorkspaceSlot name="lowBalanceNudge" />
      <WorkspaceSlot name="updateButton" />
    </div>
  );
}

export function Sidebar({ profile, onFeedback }: { profile?: JsonObject; onFeedback(): void }) {
  const t = useT();
  const sessions = useWorkspace((state) => state.sessions);
  const activeId = useWorkspace((state) => state.activeSessionId);
  const query = useWorkspace((state) => state.searchQuery);
  const [menu, setMenu] = useState<MenuState>();
  const [renaming, setRenaming] = useState<string>();
  const [exportCard, setExportCard] = useState<ExportCard>();
  const rows = sidebarRows(sessions, activeId, query, t('workspace.newConversation'));

  const openMenu = (row: SidebarRow, event: ReactMouseEvent) => {
    event.preventDefault();
    setMenu({ row, ...menuPosition(event.clientX, event.clientY, window.innerWidth, window.innerHeight) });
  };
  const finishRename = (row: SidebarRow, next: string | undefined) => {
    setRenaming(undefined);
    const trimmed = next?.trim();
    if (trimmed && trimmed !== row.title) void workspaceStore().getState().renameSession(row.id, trimmed);
  };
  const runExport = async (row: SidebarRow) => {
    setExportCard({ phase: 'choosing' });
    try {
      const answer = await workspaceStore().getState().exportSession(row.id);
      if (!answer || answer.cancelled || !answer.path) setExportCard(undefined);
      else setExportCard({ phase: 'done', path: answer.path });
    } catch (error) {
      setExportCard({ phase: 'failed', message: failureText(error) || t('sidebar.export.failed') });
    }
  };

  return (
    <aside className="kiv-sidebar">
      <SidebarHeader onFeedback={onFeedback} />
      <input
        className="kiv-sidebar-search"
        type="search"
        placeholder={t('sidebar.searchPlaceholder')}
        value={query}
        onChange={(event) => workspaceStore().getState().setSearchQuery(event.target.value)}
      />
      <ProjectSection />
      <section className="kiv-sidebar-section kiv-sidebar-conversations">
        <div className="kiv-sidebar-heading-row">
          <h2 className="kiv-sidebar-heading">{t('sidebar.section.conversations')}</h2>
          <button type="button" className="kiv-icon-button" title={t('sidebar.newConversation')} aria-label={t('sidebar.newConversation')} onClick={() => workspaceStore().getState().createSession()}>
            <MaterialIcon name="add" />
          </button>
        </div>
        <ul className="kiv-conversation-list">
          {rows.map((row) => (
            <ConversationRow
              key={row.id}
              row={row}
              renaming={renaming === row.id}
              onRenameStart={() => setRenaming(row.id)}
              onRenameDone={(next) => finishRename(row, next)}
              onMenu={(event) => openMenu(row, event)}
            />
          ))}
        </ul>
        {rows.length === 0 ? <p className="kiv-no-matches">{t('sidebar.noMatches')}</p> : null}
      </section>
      {exportCard ? <ExportCardView card={exportCard} onDismiss={() => setExportCard(undefined)} /> : null}
      <AccountFooter profile={profile} />
      {menu ? (
        <ContextMenu menu={menu} onClose={() => setMenu(undefined)} onRename={() => setRenaming(menu.row.id)} onExport={() => void runExport(menu.row)} />
      ) : null}
    </aside>
  );
}
