// Plugin commands for the SlashMenu: every command of every enabled plugin.
import { command } from '../../bridge/command';
import { isObject, nonBlank } from '../../stores/values';
import type { QueryEntry } from './composerSkills';

// The SlashMenu's group of plugin commands, the same text in every locale.
export const PLUGIN_COMMAND_CATEGORY = '插件指令';
export const PLUGIN_COMMANDS_FAILED = '插件指令暂时无法读取，请重新打开菜单。';

export interface PluginCommand extends QueryEntry {
  command: string;
}

export interface PluginCommandList {
  commands: PluginCommand[];
  failed: boolean;
}

export async function loadPluginCommands(): Promise<PluginCommandList> {
  let plugins: unknown;
  try {
    plugins = await command('plugin_list');
  } catch {
    return { commands: [], failed: true };
  }
  const enabled = (Array.isArray(plugins) ? plugins : []).filter((plugin) => isObject(plugin) && plugin.enabled === true && nonBlank(plugin.name));
  const details = await Promise.allSettled(enabled.map((plugin) => command('plugin_details', { name: (plugin as { name: string }).name })));
  const commands: PluginCommand[] = [];
  details.forEach((detail, index) => {
    if (detail.status !== 'fulfilled' || !isObject(detail.value)) return;
    const plugin = (enabled[index] as { name: string }).name;
    for (const command of Array.isArray(detail.value.commands) ? detail.value.commands : []) {
      const commandName = isObject(command) ? nonBlank(command.name) : undefined;
      if (!commandName || !isObject(command)) continue;
      const name = `${plugin}:${commandName}`;
      commands.push({
        name,
        command: `/${name}`,
        displayName: nonBlank(command.displayName) ?? commandName,
        description: typeof command.description === 'string' ? command.description : '',
        category: PLUGIN_COMMAND_CATEGORY,
      });
    }
  });
  return { commands, failed: details.some((detail) => detail.status === 'rejected') };
}
