// The Plugins tab: the list view or an installed plugin's details, and the tab's dialogs.
import type { TabContext } from './tabContext';
import { PluginDetailsView } from './PluginDetailsView';
import { PluginDialogs } from './PluginDialogs';
import { PluginList } from './PluginList';
import { usePluginsTab } from './usePluginsTab';
import './plugins.css';

export function PluginsTab({ context }: { context: TabContext }) {
  const model = usePluginsTab(context.settings);
  const { screen } = model;
  const plugin = screen.selected ? screen.plugins.find((item) => item.name === screen.selected) : undefined;
  return (
    <div className="kiv-plugins" aria-busy={screen.busy}>
      {plugin ? <PluginDetailsView plugin={plugin} model={model} /> : <PluginList model={model} />}
      <PluginDialogs model={model} plugin={plugin} />
    </div>
  );
}
