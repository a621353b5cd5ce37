// The Advanced tab: developer mode, the diagnostics export and the reset of the tunable
// settings; with developer mode on, the connection checks, the agent's tools and routes and
// the runtime facts.
import { useCallback, useEffect, useState } from 'react';
import { revealInFolder } from '../bridge/openExternal';
import { workspaceStore } from '../contracts/workspaceStore';
import { isObject } from '../stores/values';
import { useCountT, useT } from '../texts/t';
import { writeClipboardText } from '../thread/clipboard';
import { MaterialIcon } from '../ui/MaterialIcon';
import { exportSystemLogs, listAgentRuntimeTools } from './advancedCommands';
import {
  developerLoadStatus,
  panelExtensionFact,
  readToolRegistry,
  registryToolLines,
  RESET_VALUES,
  runFullCheck,
  serverDirectoryFact,
  settle,
  type ToolLine,
  type ToolRegistryAnswer,
} from './advancedRules';
import { FactRow, Group, InlineConfirm, Row, SavedFlash, StatusLine, SwitchRow, useAlive, useSavedFlash } from './blocks';
import { Segmented } from '../ui/Segmented';
import { localAgentTools } from '../engine/tools/localAgentTools';
import { readPanelStatus, type PanelExtensionStatus } from '../account/panelStatus';
import { failedStatus, IDLE_STATUS, type SettingsStatus } from './settingsCalls';
import type { TabContext } from './tabContext';
import './advanced.css';

function ExportRow({ context }: { context: TabContext }) {
  const t = useT();
  const alive = useAlive();
  const [status, setStatus] = useState<SettingsStatus>(IDLE_STATUS);
  const [path, setPath] = useState<string>();
  const runExport = async () => {
    setStatus({ tone: 'checking', message: t('settings.advanced.exporting') });
    try {
      const reply = await exportSystemLogs(context.runtimeStatus, context.settings, workspaceStore().getState().activeSessionId);
      if (!isObject(reply) || reply.ok !== true || typeof reply.path !== 'string' || reply.path === '') {
        throw new Error(t('settings.advanced.exportRequiresDesktop'));
      }
      if (!alive()) return;
      setPath(reply.path);
      setStatus({ tone: 'ok', message: t('settings.advanced.exported') });
    } catch (error) {
      if (alive()) setStatus(failedStatus('settings.advanced.exportFailed', error, () => void runExport()));
    }
  };
  const reveal = async (shown: string) => {
    try {
      if (!(await revealInFolder(shown))) throw new Error(t('settings.advanced.exportRequiresDesktop'));
      if (alive()) setStatus({ tone: 'ok', message: t('settings.advanced.exported') });
    } catch (error) {
      if (alive()) setStatus(failedStatus('settings.advanced.revealFailed', error, () => void reveal(shown)));
    }
  };
  const exporting = status.tone === 'checking';
  return (
    <>
      <Row name={t('settings.advanced.exportLogs')} description={t('settings.advanced.exportDescription')}>
        <button type="button" disabled={exporting} onClick={() => void runExport()}>
          {t('settings.advanced.export')}
        </button>
      </Row>
      {(status.message !== '' || path) && (
        <div className="kiv-settings-export-result">
          <StatusLine status={status} />
          {path && (
            <div className="kiv-settings-export-path">
              <code className="kiv-selectable">{path}</code>
              <button type="button" onClick={() => void reveal(path)}>
                {t('sidebar.export.showInFinder')}
              </button>
            </div>
          )}
        </div>
      )}
    </>
  );
}

function ToolList({ local, registry }: { local: readonly ToolLine[]; registry?: ToolRegistryAnswer }) {
  const t = useT();
  const line = (tool: ToolLine) => (
    <li key={tool.name}>
      <code>{tool.name}</code>
      {tool.missing ? ` · ${t('settings.advanced.missing')}` : tool.label ? ` · ${tool.label}` : ''}
    </li>
  );
  return (
    <div id="advanced-tool-list" className="kiv-settings-tool-list">
      <h4>{t('settings.advanced.localTools')}</h4>
      <ul>{local.map(line)}</ul>
      <h4>{t('settings.advanced.mcpTools')}</h4>
      {registry ? <ul>{registryToolLines(registry).map(line)}</ul> : <p>{t('settings.advanced.noMcpTools')}</p>}
    </div>
  );
}

interface DeveloperLoad {
  registry?: ToolRegistryAnswer;
  panel?: PanelExtensionStatus;
  status: SettingsStatus;
}

function useDeveloperLoad(serverRoot: string): { load: DeveloperLoad; reload: () => void } {
  const t = useT();
  const [tick, setTick] = useState(0);
  const [load, setLoad] = useState<DeveloperLoad>({ status: IDLE_STATUS });
  const reload = useCallback(() => setTick((value) => value + 1), []);
  useEffect(() => {
    let current = true;
    setLoad({ status: { tone: 'checking', message: t('settings.advanced.loadingTools') } });
    void Promise.all([settle(() => listAgentRuntimeTools(serverRoot)), settle(() => readPanelStatus())]).then(([tools, panel]) => {
      if (!current) return;
      const status = developerLoadStatus([tools, panel]);
      setLoad({
        registry: tools.kind === 'answer' ? readToolRegistry(tools.value) : undefined,
        panel: panel.kind === 'answer' ? panel.value : undefined,
        status: status.tone === 'error' ? { ...status, retry: reload } : status,
      });
    });
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [serverRoot, tick]);
  return { load, reload };
}

function DeveloperSection({ context }: { context: TabContext }) {
  const t = useT();
  const tc = useCountT();
  const alive = useAlive();
  const { settings, updateSettings } = context;
  const { load, reload } = useDeveloperLoad(settings.aeServerRoot);
  const [check, setCheck] = useState<SettingsStatus>(IDLE_STATUS);
  const [copyStatus, setCopyStatus] = useState<SettingsStatus>(IDLE_STATUS);
  const [toolsOpen, setToolsOpen] = useState(false);
  const [draft, setDraft] = useState(settings.aeServerRoot);
  const saved = useSavedFlash();
  useEffect(() => setDraft(settings.aeServerRoot), [settings.aeServerRoot]);

  const refreshRuntime = () => {
    context.refreshRuntimeStatus?.();
    reload();
  };
  const fullCheck = async () => {
    const status = await runFullCheck(settings, {
      refreshRuntime,
      refreshModelCatalog: () => context.refreshModelCatalog?.(),
      now: () => performance.now(),
      onChecking: (checking) => alive() && setCheck(checking),
    });
    if (!alive()) return;
    setCheck(status.tone === 'error' && settings.backendEnabled ? { ...status, retry: () => void fullCheck() } : status);
  };
  const copyId = async () => {
    try {
      await writeClipboardText(settings.installationId);
      if (alive()) setCopyStatus({ tone: 'ok', message: t('common.copied') });
    } catch (error) {
      if (alive()) setCopyStatus(failedStatus('settings.advanced.copyFailed', error, () => void copyId()));
    }
  };
  const storeDraft = () => {
    const trimmed = draft.trim();
    setDraft(trimmed);
    if (trimmed === settings.aeServerRoot) return;
    updateSettings({ aeServerRoot: trimmed });
    saved.show();
  };

  const registry = load.registry;
  const toolCount = registry ? registry.tools.length : '—';
  const aeState =
    context.runtimeStatus.aeConnection === 'connected'
      ? t('settings.ae.connection.connected')
      : context.runtimeStatus.aeConnection === 'checking'
        ? t('settings.advanced.checking')
        : t('settings.advanced.offline');
  const local = localAgentTools().map((tool) => ({ name: tool.name, label: tool.displayName }));
  const unknown = t('settings.value.unknown');
  const checking = check.tone === 'checking';
  return (
    <>
      <Group title={t('settings.advanced.connectionChecks')}>
        <Row
          name="Kiv Server"
          description={
            check.tone === 'error' ? undefined : (
              <span className={check.tone === 'ok' ? 'kiv-settings-success' : undefined} data-testid="server-check">
                {check.message || t('settings.advanced.notChecked')}
              </span>
            )
          }
          error={check.tone === 'error' ? <StatusLine status={check} /> : undefined}
        >
          <button type="button" disabled={checking} onClick={() => void fullCheck()}>
            {t('settings.advanced.fullCheck')}
          </button>
        </Row>
        <Row
          name={t('settings.advanced.aeRuntime')}
          description={`${aeState} · ${tc('settings.toolCount', toolCount)}`}
          error={load.status.message ? <StatusLine status={load.status} /> : undefined}
        >
          <button
            type="button"
            className="kiv-icon-button"
            aria-label={t('settings.advanced.refreshKivtools')}
            title={t('settings.advanced.refreshKivtools')}
            disabled={load.status.tone === 'checking'}
            onClick={refreshRuntime}
          >
            <MaterialIcon name="refresh" />
          </button>
        </Row>
      </Group>
      <Group title="Agent">
        <Row name={t('settings.advanced.toolExecution.title')} description={t('settings.advanced.toolExecution.description')}>
          <Segmented<string>
            label={t('settings.advanced.toolExecution.title')}
            value={settings.toolExecution === 'webview' ? 'webview' : 'host'}
            options={[
              { value: 'webview', label: 'Webview' },
              { value: 'host', label: 'Host' },
            ]}
            onChange={(value) => updateSettings({ toolExecution: value === 'webview' ? 'webview' : 'host' })}
          />
        </Row>
        <SwitchRow
          name={t('settings.advanced.tieredTools.title')}
          description={t('settings.advanced.tieredTools.description')}
          checked={settings.tieredAeTools}
          onChange={() => updateSettings({ tieredAeTools: !settings.tieredAeTools })}
        />
        <Row name={t('settings.advanced.availableTools')} description={t('settings.advanced.toolSummary', { localCount: local.length, mcpCount: toolCount })}>
          <button type="button" aria-expanded={toolsOpen} aria-controls="advanced-tool-list" onClick={() => setToolsOpen((open) => !open)}>
            {t('settings.advanced.viewTools')}
          </button>
        </Row>
        {toolsOpen && <ToolList local={local} registry={registry} />}
      </Group>
      <Group title={t('settings.advanced.runtime')}>
        <FactRow label={t('settings.advanced.serverDirectory')} value={serverDirectoryFact(registry) ?? unknown} />
        <FactRow label={t('settings.advanced.panelExtension')} value={panelExtensionFact(load.panel, registry, unknown)} />
        <FactRow label="Node" value={registry?.nodePath ?? unknown} />
        <div className="kiv-settings-installation">
          <span className="kiv-settings-fact-label">{t('settings.advanced.installationId')}</span>
          <code className="kiv-selectable" data-testid="installation-id">
            {settings.installationId}
          </code>
          <button type="button" aria-label={t('common.copy')} title={t('common.copy')} onClick={() => void copyId()}>
            <MaterialIcon name="content_copy" />
          </button>
          <StatusLine status={copyStatus} />
        </div>
        <Row name={t('settings.advanced.serverRootOverride')} description={t('settings.advanced.serverRootDescription')}>
          <input
            className="kiv-settings-mono-input"
            aria-label={t('settings.advanced.serverRootOverride')}
            placeholder={t('settings.advanced.serverRootPlaceholder')}
            value={draft}
            onChange={(event) => {
              setDraft(event.target.value);
              saved.clear();
            }}
            onBlur={storeDraft}
          />
          <SavedFlash visible={saved.visible} />
        </Row>
      </Group>
    </>
  );
}

export function AdvancedTab({ context }: { context: TabContext }) {
  const t = useT();
  const { settings, updateSettings } = context;
  return (
    <>
      <div className="kiv-settings-group">
        <div className="kiv-settings-group-box">
          <SwitchRow
            name={t('settings.advanced.developerMode.title')}
            description={t('settings.advanced.developerMode.description')}
            checked={settings.developerMode}
            onChange={() => updateSettings({ developerMode: !settings.developerMode })}
          />
          <ExportRow context={context} />
          <Row name={t('settings.advanced.reset')} description={t('settings.advanced.resetDescription')}>
            <InlineConfirm label={t('settings.advanced.resetAction')} onConfirm={() => updateSettings({ ...RESET_VALUES })} />
          </Row>
        </div>
      </div>
      {settings.developerMode && <DeveloperSection context={context} />}
    </>
  );
}
