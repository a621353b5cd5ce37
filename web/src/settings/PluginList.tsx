// The Plugins tab's list view: the marketplace and installed tabs, the search, the add and
// more menus, and the groups of rows.
import { useRef, type KeyboardEvent } from 'react';
import { pickFolder } from '../bridge/shellServices';
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { MenuButton } from './MenuButton';
import { PluginIcon } from './PluginIcons';
import type { MarketplaceEntry } from './pluginMarketplace';
import { installedMatches, marketMatches, pluginDisplayName, type PluginRecord } from './pluginRules';
import type { PluginListTab, PluginsTabModel } from './usePluginsTab';

const LIST_TABS: readonly PluginListTab[] = ['public', 'personal'];

function ListTabs({ model }: { model: PluginsTabModel }) {
  const t = useT();
  const { screen, patch } = model;
  const buttons = useRef<Partial<Record<PluginListTab, HTMLButtonElement | null>>>({});
  const choose = (tab: PluginListTab) => {
    patch({ listTab: tab });
    buttons.current[tab]?.focus();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    const at = LIST_TABS.indexOf(screen.listTab);
    const next =
      event.key === 'ArrowRight' ? LIST_TABS[(at + 1) % LIST_TABS.length]
        : event.key === 'ArrowLeft' ? LIST_TABS[(at - 1 + LIST_TABS.length) % LIST_TABS.length]
          : event.key === 'Home' ? 'public'
            : event.key === 'End' ? 'personal'
              : undefined;
    if (!next) return;
    event.preventDefault();
    choose(next);
  };
  return (
    <div role="tablist" aria-label={t('settings.plugins.source')} className="kiv-plugin-tabs" onKeyDown={onKeyDown}>
      {LIST_TABS.map((tab) => (
        <button
          key={tab}
          ref={(element) => void (buttons.current[tab] = element)}
          type="button"
          role="tab"
          aria-selected={screen.listTab === tab}
          tabIndex={screen.listTab === tab ? 0 : -1}
          onClick={() => choose(tab)}
        >
          {tab === 'public' ? t('settings.plugins.market') : t('settings.plugins.installedCount', { count: screen.plugins.length })}
        </button>
      ))}
    </div>
  );
}

function Toolbar({ model }: { model: PluginsTabModel }) {
  const t = useT();
  const { screen, patch } = model;
  const addLocal = async () => {
    const folder = await pickFolder(t('settings.plugins.pickFolder')).catch(() => null);
    if (folder) await model.install(folder);
  };
  return (
    <div className="kiv-plugin-toolbar">
      <input
        type="search"
        className="kiv-plugin-search"
        aria-label={t('settings.plugins.search')}
        placeholder={t('settings.plugins.search')}
        value={screen.search}
        onChange={(event) => patch({ search: event.target.value })}
      />
      <MenuButton
        label={t('settings.plugins.add')}
        icon="add"
        text={t('settings.plugins.add')}
        disabled={screen.busy}
        items={[
          { label: t('settings.plugins.addGit'), onSelect: () => patch({ dialog: 'git' }) },
          { label: t('settings.plugins.addLocal'), onSelect: () => void addLocal() },
        ]}
      />
      <MenuButton
        label={t('settings.plugins.more')}
        icon="more_horiz"
        items={[
          { label: t('settings.plugins.refresh'), disabled: screen.busy || screen.listLoading || screen.marketLoading, onSelect: model.load },
          { label: t('settings.plugins.preferences'), onSelect: () => patch({ dialog: 'preferences' }) },
        ]}
      />
    </div>
  );
}

function MarketRow({ entry, installed, model }: { entry: MarketplaceEntry; installed: boolean; model: PluginsTabModel }) {
  const t = useT();
  return (
    <button
      type="button"
      className="kiv-plugin-row"
      onClick={() => (installed ? model.openDetails(entry.name) : model.patch({ preview: entry, errorKey: undefined }))}
    >
      <PluginIcon iconUrl={entry.iconUrl} />
      <span className="kiv-plugin-row-text">
        <span className="kiv-plugin-row-name">{entry.displayName}</span>
        <span className="kiv-plugin-row-description">{entry.description || t('settings.plugins.noDescription')}</span>
      </span>
      {installed ? (
        <span className="kiv-plugin-installed">{t('settings.plugins.installed')}</span>
      ) : (
        <span className="kiv-plugin-pill">{t('settings.plugins.install')}</span>
      )}
    </button>
  );
}

function MarketGroup({ title, entries, model }: { title: string; entries: MarketplaceEntry[]; model: PluginsTabModel }) {
  const t = useT();
  const installed = new Set(model.screen.plugins.map((plugin) => plugin.name));
  return (
    <section className="kiv-plugin-group">
      <h3 className="kiv-settings-group-title">{title}</h3>
      {entries.length === 0 ? (
        <p className="kiv-plugin-empty">{t(model.screen.search ? 'settings.plugins.noResults' : 'settings.plugins.empty')}</p>
      ) : (
        entries.map((entry) => <MarketRow key={entry.name} entry={entry} installed={installed.has(entry.name)} model={model} />)
      )}
    </section>
  );
}

function MarketList({ model }: { model: PluginsTabModel }) {
  const t = useT();
  const { screen } = model;
  if (screen.marketLoading) return <p className="kiv-plugin-loading">{t('settings.plugins.loading')}</p>;
  const query = screen.search.trim() === '' ? '' : screen.search;
  const failure = screen.marketFailed && (
    <div className="kiv-plugin-failure" role="alert">
      <span>{t('settings.plugins.marketFailed')}</span>
      <button type="button" onClick={model.load}>
        {t('settings.action.retry')}
      </button>
    </div>
  );
  if (query) {
    const found = screen.market.filter((entry) => marketMatches(entry, query));
    return (
      <>
        {failure}
        <MarketGroup title={t('settings.plugins.results', { count: found.length })} entries={found} model={model} />
      </>
    );
  }
  return (
    <>
      {failure}
      <MarketGroup title={t('settings.plugins.hot')} entries={screen.market.filter((entry) => entry.hot)} model={model} />
      <MarketGroup title={t('settings.plugins.new')} entries={screen.market.filter((entry) => entry.isNew)} model={model} />
      <MarketGroup title={t('settings.plugins.all')} entries={screen.market} model={model} />
    </>
  );
}

function InstalledList({ model }: { model: PluginsTabModel }) {
  const t = useT();
  const { screen } = model;
  if (screen.listLoading) return <p className="kiv-plugin-loading">{t('settings.plugins.loading')}</p>;
  const query = screen.search.trim() === '' ? '' : screen.search;
  const shown = query ? screen.plugins.filter((plugin) => installedMatches(plugin, query)) : screen.plugins;
  const iconOf = (plugin: PluginRecord) => screen.market.find((entry) => entry.name === plugin.name)?.iconUrl;
  return (
    <section className="kiv-plugin-group">
      <h3 className="kiv-settings-group-title">{t('settings.plugins.installed')}</h3>
      {shown.length === 0 ? (
        <p className="kiv-plugin-empty">{t(query ? 'settings.plugins.noResults' : 'settings.plugins.emptyInstalled')}</p>
      ) : (
        shown.map((plugin) => (
          <button
            key={plugin.name}
            type="button"
            className="kiv-plugin-row"
            aria-label={t('settings.plugins.manageName', { name: pluginDisplayName(plugin) })}
            onClick={() => model.openDetails(plugin.name)}
          >
            <PluginIcon iconUrl={iconOf(plugin)} />
            <span className="kiv-plugin-row-text">
              <span className="kiv-plugin-row-name">{pluginDisplayName(plugin)}</span>
              <span className="kiv-plugin-row-description">{plugin.description || t('settings.plugins.noDescription')}</span>
            </span>
            <MaterialIcon name="chevron_right" />
          </button>
        ))
      )}
    </section>
  );
}

// The tab's error line, with a reload of the details (or of everything in the list view).
export function PluginErrorLine({ model }: { model: PluginsTabModel }) {
  const t = useT();
  const { errorKey } = model.screen;
  if (!errorKey) return null;
  return (
    <div className="kiv-plugin-failure" role="alert">
      <span>{t(errorKey)}</span>
      <button type="button" onClick={model.reload}>
        {t('settings.plugins.reload')}
      </button>
    </div>
  );
}

export function PluginList({ model }: { model: PluginsTabModel }) {
  const { screen } = model;
  return (
    <div className="kiv-plugin-list">
      <PluginErrorLine model={model} />
      <div className="kiv-plugin-header">
        <ListTabs model={model} />
        <Toolbar model={model} />
      </div>
      <div role="tabpanel">{screen.listTab === 'public' ? <MarketList model={model} /> : <InstalledList model={model} />}</div>
    </div>
  );
}
