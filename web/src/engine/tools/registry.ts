// The tool registry handed to the harness at every session start: the desktop catalogue
// followed by the tools the After Effects runtime lists, as function declarations for the
// model and as local entries for the page's own checks.
import { hasDesktopHost } from '../../bridge/bridge';
import { command } from '../../bridge/command';
import type { ToolListing } from '../../bridge/commands/runtime';
import type { WorkspaceSettings } from '../../stores/settings';
import { isObject, type JsonObject } from '../../stores/values';
import { desktopToolCatalogue } from './catalogue';

export const DISCOVERY_FAILED_WARNING = 'Kiv MCP tool registry discovery failed; using degraded read-tool fallback.';
const LIST_TIMEOUT_SECONDS = 20;
const LOCAL_KEYS = ['name', 'description', 'category', 'displayName', 'affects', 'changesProject', 'readOnlyWhen', 'summaryTemplate', 'resident', 'brief', 'area', 'catalogOrder'];
const DIAGNOSTIC_KEYS = ['serverRoot', 'mcpServerPath', 'cepExtensionPath', 'nodePath', 'kivToolsManifestPath', 'keyCapabilities'];

export interface FunctionDeclaration {
  type: 'function';
  name: string;
  description: string;
  parameters: JsonObject;
  strict: false;
}

export interface ToolRegistry {
  mode: 'dorvane';
  allowedToolIds: string[];
  tools: FunctionDeclaration[];
  definitions: FunctionDeclaration[];
  localTools: JsonObject[];
  allToolIds: string[];
  [other: string]: unknown;
}

export interface DeclaredTools {
  registry: ToolRegistry;
  allTools: JsonObject[];
  diagnostics: JsonObject;
}

const nonBlankText = (value: unknown): string | undefined =>
  typeof value === 'string' && value.trim() !== '' ? value.trim() : undefined;

function parametersOf(schema: unknown): JsonObject {
  if (!isObject(schema) || schema.type !== 'object') return { type: 'object', properties: {}, additionalProperties: false };
  return {
    ...schema,
    properties: isObject(schema.properties) ? schema.properties : {},
    additionalProperties: schema.additionalProperties === true,
  };
}

export function buildToolRegistry(descriptions: readonly unknown[]): ToolRegistry {
  const definitions: FunctionDeclaration[] = [];
  const localTools: JsonObject[] = [];
  const names: string[] = [];
  for (const description of descriptions) {
    if (!isObject(description)) continue;
    const name = nonBlankText(description.name);
    if (name === undefined) continue;
    names.push(name);
    const local: JsonObject = { id: name };
    for (const key of LOCAL_KEYS) if (description[key] !== undefined) local[key] = description[key];
    local.name = name;
    localTools.push(local);
    const text = nonBlankText(description.description) ?? nonBlankText(description.displayName) ?? name;
    if (/^\s*\[deprecated/.test(typeof description.description === 'string' ? description.description : '')) continue;
    definitions.push({ type: 'function', name, description: text, parameters: parametersOf(description.inputSchema), strict: false });
  }
  return { mode: 'dorvane', allowedToolIds: names, tools: definitions, definitions: [...definitions], localTools, allToolIds: [...names] };
}

// The registry's definitions as the harness start carries them, each with its local entry.
export function harnessToolDefinitions(registry: unknown): JsonObject[] {
  if (!isObject(registry) || !Array.isArray(registry.definitions)) return [];
  const locals = Array.isArray(registry.localTools) ? registry.localTools.filter(isObject) : [];
  return registry.definitions.filter(isObject).map((definition) => {
    const local = locals.find((entry) => entry.name === definition.name) ?? {};
    return { name: definition.name, description: definition.description, inputSchema: definition.parameters, ...local };
  });
}

export async function declareTools(settings: Pick<WorkspaceSettings, 'aeServerRoot'>): Promise<DeclaredTools> {
  const catalogue: JsonObject[] = desktopToolCatalogue().map((tool) => ({ ...tool }));
  const request: JsonObject = { command: 'list-tools', timeoutSeconds: LIST_TIMEOUT_SECONDS };
  if (settings.aeServerRoot) request.serverRoot = settings.aeServerRoot;
  let answer: ToolListing | undefined;
  let listed: JsonObject[] = [];
  try {
    if (hasDesktopHost()) {
      answer = await command('list_mcp_agent_tools', { request });
      listed = answer?.tools ?? [];
    }
  } catch {
    console.warn(DISCOVERY_FAILED_WARNING);
  }
  const allTools = [...catalogue, ...listed];
  const registry = buildToolRegistry(allTools);
  const exposed = { exposedToolCount: registry.definitions.length, exposedToolIds: registry.definitions.map((tool) => tool.name) };
  if (!answer || listed.length === 0) return { registry, allTools, diagnostics: { source: 'fallback', mcpToolCount: 0, ...exposed } };
  const given = answer;
  const diagnostics: JsonObject = { source: nonBlankText(given.source) ?? 'mcp' };
  for (const key of DIAGNOSTIC_KEYS) diagnostics[key] = given[key];
  Object.assign(diagnostics, { mcpToolCount: given.toolCount, ...exposed });
  return { registry, allTools, diagnostics };
}
