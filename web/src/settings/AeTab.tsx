// The After Effects tab: whether Kiv reaches After Effects through its panel, how to connect,
// and installing, repairing and removing the panel extension that ships with Kiv.
import { overlayStore } from '../stores/overlayStore';
import { useWorkspace } from '../contracts/workspaceStore';
import { useT } from '../texts/t';
import { aeCase, panelDescription, panelDetailLines } from './aeTabRules';
import { Card, Group, InlineConfirm, Row, StatusLine } from './blocks';
import type { TabContext } from './tabContext';
import './ae.css';

const GUIDE_STEPS = ['settings.ae.connection.step1', 'settings.ae.connection.step2', 'settings.ae.connection.step3'];

export function AeTab({ context }: { context: TabContext }) {
  const t = useT();
  const developerMode = useWorkspace((state) => state.settings.developerMode);
  const { runtimeStatus, panel } = context;
  const shownCase = aeCase(runtimeStatus.aeConnection, panel.status);
  const connected = shownCase === 'connected';
  const busy = panel.action.tone === 'checking';
  const aeVersion = typeof runtimeStatus.aeVersion === 'string' ? runtimeStatus.aeVersion : '';
  const projectName = typeof runtimeStatus.projectName === 'string' ? runtimeStatus.projectName : '';
  const statusLine = connected
    ? [t('settings.ae.connection.connected'), projectName].filter(Boolean).join(' · ')
    : t(shownCase === 'mismatch' ? 'settings.ae.connection.repair' : 'settings.ae.connection.hint');
  const description = panelDescription(panel.status, t('settings.value.unknown'));
  const recheck = () => {
    context.refreshRuntimeStatus?.();
    void panel.refresh();
  };
  return (
    <div className="kiv-ae-tab">
      <Card className="kiv-ae-connection">
        <div className="kiv-ae-connection-head">
          <span className={connected ? 'kiv-ae-logo' : 'kiv-ae-logo kiv-ae-logo-off'} aria-hidden="true">
            Ae
          </span>
          <div className="kiv-ae-connection-text">
            <h3>
              After Effects {connected && aeVersion ? aeVersion : connected ? '' : t('settings.ae.connection.offline')}
            </h3>
            <p className={connected ? 'kiv-ae-status-ok' : 'kiv-ae-status-warning'} data-testid="ae-connection-status">
              {statusLine}
            </p>
          </div>
          {shownCase === 'guide' ? (
            <button
              type="button"
              className="kiv-primary"
              disabled={busy || runtimeStatus.aeConnection === 'checking'}
              onClick={() => overlayStore.getState().openOnboarding('ae')}
            >
              {t('settings.ae.connection.guide')}
            </button>
          ) : (
            <button type="button" disabled={busy || runtimeStatus.aeConnection === 'checking'} onClick={recheck}>
              {t('settings.ae.connection.recheck')}
            </button>
          )}
        </div>
        {shownCase === 'guide' && (
          <ol className="kiv-ae-steps">
            {GUIDE_STEPS.map((key) => (
              <li key={key}>{t(key)}</li>
            ))}
          </ol>
        )}
      </Card>
      <Group title={t('settings.ae.panel.group')}>
        <Row
          name={t('settings.ae.panel.title')}
          description={
            <span className={description.healthy ? 'kiv-ae-status-ok' : 'kiv-ae-status-warning'} data-testid="panel-description">
              {t(description.key, description.params)}
            </span>
          }
        >
          {panel.status !== undefined && !description.healthy && (
            <button type="button" className="kiv-primary" disabled={busy} onClick={() => void panel.install()}>
              {t(panel.status.installed === true ? 'settings.ae.panel.repair' : 'settings.ae.panel.install')}
            </button>
          )}
        </Row>
        <Row name={t('settings.ae.panel.uninstallTitle')} description={t('settings.ae.panel.uninstallHint')}>
          <InlineConfirm
            label={t('settings.ae.panel.uninstall')}
            prompt={t('settings.ae.panel.uninstallPrompt')}
            danger
            disabled={busy || panel.status?.installed !== true}
            onConfirm={() => panel.uninstall()}
          />
        </Row>
      </Group>
      <StatusLine status={panel.action} />
      {developerMode && panel.status !== undefined && (
        <details className="kiv-ae-details">
          <summary>{t('settings.error.details')}</summary>
          <pre>{panelDetailLines(panel.status).join('\n')}</pre>
        </details>
      )}
    </div>
  );
}
