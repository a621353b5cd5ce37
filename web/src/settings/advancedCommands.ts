// The core commands of the Advanced tab; without the desktop host each answers nothing.
import { hasDesktopHost } from '../bridge/bridge';
import { command } from '../bridge/command';
import type { RuntimeStatus } from '../contracts/workspaceState';
import type { WorkspaceSettings } from '../stores/settings';

export const TOOL_LIST_TIMEOUT_SECONDS = 20;

export async function exportSystemLogs(runtimeStatus: RuntimeStatus, settings: WorkspaceSettings, sessionId: string): Promise<unknown> {
  if (!hasDesktopHost()) return undefined;
  return command('export_system_logs', { request: { runtimeStatus, settings, sessionId } });
}

export async function listAgentRuntimeTools(serverRoot: string): Promise<unknown> {
  if (!hasDesktopHost()) return undefined;
  const request: Record<string, unknown> = { command: 'list-tools', timeoutSeconds: TOOL_LIST_TIMEOUT_SECONDS };
  if (serverRoot !== '') request.serverRoot = serverRoot;
  return command('list_mcp_agent_tools', { request });
}
