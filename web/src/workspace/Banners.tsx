// The banners above the conversation, each only while its condition holds, in order:
// archive failure, unsaved workspace, recovery copies, title conflict, title not synced,
// read-only safety mode. The panel-update banner sits above the top bar.
import { useEffect, useState } from 'react';
import { useWorkspace, workspaceStore } from '../contracts/workspaceStore';
import { panelCommands, panelUpdateOnce, type PanelUpdateOutcome } from './panelUpdate';
import { recoveryPreview } from './sidebarModel';
import { t as text, useT } from '../texts/t';

function Banner({ kind, children }: { kind: string; children: React.ReactNode }) {
  return (
    <div className="kiv-banner" data-banner={kind} role="status">
      {children}
    </div>
  );
}

export function Banners() {
  const t = useT();
  const state = useWorkspace((s) => s);
  const shown = state.sessions.find((conversation) => conversation.id === state.activeSessionId);
  const archiveFailed = shown ? state.archiveSaveErrors[shown.id] : undefined;
  const conflict = shown?.titleConflict as { title: string } | undefined;
  const titleUnsynced = shown && shown.pendingTitle && !conflict && shown.backendTraceStatus === 'failed';
  const store = workspaceStore().getState();
  return (
    <div className="kiv-banners">
      {shown && archiveFailed !== undefined ? (
        <Banner kind="archive-failed">
          <span>{t('workspace.archiveFailed')}</span>
          <button type="button" onClick={() => void store.retryConversationSave(shown.id)}>{t('workspace.retrySave')}</button>
        </Banner>
      ) : null}
      {state.workspaceSaveError !== undefined ? (
        <Banner kind="workspace-unsaved">
          <span>{t('workspace.workspaceUnsaved')}</span>
          <button type="button" onClick={() => void store.retryWorkspaceSave()}>{t('workspace.retrySave')}</button>
        </Banner>
      ) : null}
      {state.recoveryCopies.length > 0 ? (
        <details className="kiv-banner kiv-recovery-copies" data-banner="recovery-copies">
          <summary>{t('workspace.recoveryCopies')}</summary>
          <p>{t('workspace.recoveryExplanation')}</p>
          {state.recoveryCopies.map((copy, index) => (
            <pre key={index} className="kiv-recovery-preview">{recoveryPreview(copy) || t('workspace.recoveryNoText')}</pre>
          ))}
        </details>
      ) : null}
      {shown && conflict ? (
        <Banner kind="title-conflict">
          <span>{t('workspace.titleConflict', { title: conflict.title })}</span>
          <button type="button" onClick={() => store.resolveTitleConflict(shown.id, 'local')}>{t('workspace.titleConflictKeep')}</button>
          <button type="button" onClick={() => store.resolveTitleConflict(shown.id, 'server')}>{t('workspace.titleConflictUseServer')}</button>
        </Banner>
      ) : null}
      {titleUnsynced ? (
        <Banner kind="title-unsynced">
          <span>{t('workspace.titleSyncFailed')}</span>
          <button type="button" onClick={() => void store.refreshServerConversations()}>{t('workspace.titleSyncRetry')}</button>
        </Banner>
      ) : null}
      {state.workspacePersistenceError !== undefined ? (
        <Banner kind="read-only">
          <span>{t('workspace.readonlyWarning')}</span>
        </Banner>
      ) : null}
    </div>
  );
}

export function PanelUpdateBanner() {
  const t = useT();
  const [outcome, setOutcome] = useState<PanelUpdateOutcome>({ kind: 'none' });
  const [dismissed, setDismissed] = useState(false);
  useEffect(() => {
    let mounted = true;
    void panelUpdateOnce(panelCommands, text('onboarding.cepUpdate.verifyFailed')).then((result) => mounted && setOutcome(result));
    return () => {
      mounted = false;
    };
  }, []);
  if (outcome.kind === 'none' || dismissed) return null;
  return (
    <Banner kind="panel-update">
      <span>{outcome.kind === 'updated' ? t('onboarding.cepUpdate.updated') : t('onboarding.cepUpdate.failed', { error: outcome.error })}</span>
      <button type="button" className="kiv-button" title={t('onboarding.cepUpdate.dismiss')} onClick={() => setDismissed(true)}>{t('common.close')}</button>
    </Banner>
  );
}
