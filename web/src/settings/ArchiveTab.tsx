// The Archive tab: the conversations archived on Kiv-Server, each restorable to the sidebar.
import { useCallback, useEffect, useRef, useState } from 'react';
import { hasDesktopHost } from '../bridge/bridge';
import { command } from '../bridge/command';
import { workspaceStore } from '../contracts/workspaceStore';
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { archiveDetail, archivedConversations, confirmsRestore, type ArchivedConversation } from './archiveRules';
import { EmptyState, StatusLine, useAlive } from './blocks';
import { failedStatus, IDLE_STATUS, withSettingsSessionRetry, type SettingsStatus } from './settingsCalls';
import type { TabContext } from './tabContext';
import './archive.css';

export function ArchiveTab({ context }: { context: TabContext }) {
  const t = useT();
  const alive = useAlive();
  const { settings } = context;
  const [rows, setRows] = useState<ArchivedConversation[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [status, setStatus] = useState<SettingsStatus>(IDLE_STATUS);
  const [restoring, setRestoring] = useState<string>();
  const restoringRef = useRef<string>(undefined);
  const loading = status.tone === 'checking' && restoring === undefined;

  const load = useCallback(async () => {
    if (!settings.backendEnabled) {
      setRows([]);
      setStatus({ tone: 'error', message: t('settings.archive.serverDisabled') });
      return;
    }
    setStatus({ tone: 'checking', message: t('settings.archive.loading') });
    try {
      const reply = await withSettingsSessionRetry(settings, t('settings.archive.loginRequiredLoad'), (config) => {
        if (!hasDesktopHost()) throw new Error(t('settings.archive.requiresDesktop'));
        return command('backend_list_conversations', { config, archived: 'only' });
      });
      if (!alive()) return;
      setRows(archivedConversations(reply));
      setLoaded(true);
      setStatus({ tone: 'ok', message: '' });
    } catch (error) {
      if (alive()) setStatus(failedStatus('settings.archive.loadFailed', error));
    }
  }, [settings, t, alive]);

  useEffect(() => {
    void load();
    // The list is read on entering the tab; the refresh button reads it again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const restore = async (row: ArchivedConversation): Promise<void> => {
    if (restoringRef.current !== undefined || !settings.backendEnabled) return;
    restoringRef.current = row.id;
    setRestoring(row.id);
    setStatus({ tone: 'checking', message: t('settings.archive.restoring') });
    try {
      const reply = await withSettingsSessionRetry(settings, t('settings.archive.loginRequiredUpdate'), (config) =>
        command('backend_patch_conversation', { config, request: { id: row.id, status: 'active' } }),
      );
      if (!confirmsRestore(reply, row.id)) throw new Error(t('settings.archive.updateRequiresDesktop'));
      workspaceStore().getState().restoreServerConversation(reply);
      if (!alive()) return;
      setRows((current) => current.filter((item) => item.id !== row.id));
      setStatus({ tone: 'ok', message: '' });
    } catch (error) {
      if (alive()) setStatus(failedStatus('settings.archive.updateFailed', error, () => void restore(row)));
    } finally {
      restoringRef.current = undefined;
      if (alive()) setRestoring(undefined);
    }
  };

  const formatDate = (date: Date) => date.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
  const busy = loading || restoring !== undefined;
  return (
    <div className="kiv-archive-tab">
      <section className="kiv-settings-group">
        <div className="kiv-archive-head">
          <h3 className="kiv-settings-group-title">{t('settings.archive.count', { count: rows.length })}</h3>
          <button
            type="button"
            className="kiv-archive-refresh"
            aria-label={t('settings.archive.refreshTitle')}
            title={t('settings.archive.refreshTitle')}
            disabled={busy}
            onClick={() => void load()}
          >
            <MaterialIcon name="refresh" />
          </button>
        </div>
        <div className="kiv-settings-group-box" role="list">
          {rows.map((row) => (
            <div key={row.id} className="kiv-archive-row" role="listitem" data-id={row.id}>
              <div className="kiv-archive-row-text">
                <div className="kiv-archive-row-title">{row.title?.trim() || t('settings.archive.untitled')}</div>
                <div className="kiv-archive-row-detail">{archiveDetail(row, t('settings.archive.noProject'), formatDate)}</div>
              </div>
              <button type="button" className="kiv-archive-restore" disabled={busy} onClick={() => void restore(row)}>
                <MaterialIcon name={restoring === row.id ? 'progress_activity' : 'unarchive'} />
                {t('settings.archive.restoreTitle')}
              </button>
            </div>
          ))}
          {rows.length === 0 && loaded && status.tone === 'ok' && (
            <EmptyState icon="inventory_2" title={t('settings.archive.empty.noneTitle')} detail={t('settings.archive.empty.noneDetail')} />
          )}
        </div>
      </section>
      <StatusLine status={status} retry={() => void load()} />
    </div>
  );
}
