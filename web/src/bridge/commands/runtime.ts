// The commands that reach After Effects through the Kiv Runtime, the core's own tools and
// the memory files the agent writes: what each takes and what the page keeps of its answer.
// Tool results pass as they came to the tool layer's normaliser, which reads every kind.
import type { Decoders } from '../commandTypes';
import { asIs, isJson, jsonOrUndefined, objects, type Json } from '../decode';

type Request = { request: Json };
type AccountId = { accountId: string };

// The tools a runtime lists (only its objects), with what it says of the listing; nothing
// when the answer is no object.
export type ToolListing = Json & { tools: Json[] };

function decodeToolListing(value: unknown): ToolListing | undefined {
  if (!isJson(value)) return undefined;
  return { ...value, tools: objects(value.tools) };
}

export const INVALID_MEMORY_SNAPSHOT = 'Invalid memory snapshot';

// An account's memory files as the core holds them, with the synchronisation's state.
export interface MemorySnapshot {
  files: Record<string, string>;
  state: unknown;
  deletions: Record<string, number>;
}

export function readSnapshot(value: unknown): MemorySnapshot {
  if (!isJson(value) || !isJson(value.files) || !isJson(value.deletions)) throw new Error(INVALID_MEMORY_SNAPSHOT);
  const files: Record<string, string> = {};
  for (const [name, content] of Object.entries(value.files)) {
    if (typeof content !== 'string') throw new Error(INVALID_MEMORY_SNAPSHOT);
    files[name] = content;
  }
  return { files, state: value.state, deletions: value.deletions as Record<string, number> };
}

// A project's folders as the core made them; empty when the answer names none.
export interface ProjectPaths {
  projectRoot?: string;
  systemRoot?: string;
}

function decodeProjectPaths(value: unknown): ProjectPaths {
  const paths: ProjectPaths = {};
  if (!isJson(value)) return paths;
  if (typeof value.projectRoot === 'string') paths.projectRoot = value.projectRoot;
  if (typeof value.systemRoot === 'string') paths.systemRoot = value.systemRoot;
  return paths;
}

export type RuntimeCommands = {
  list_mcp_agent_tools: { args: Request; answer: ToolListing | undefined };
  execute_mcp_agent_tool: { args: Request | Json; answer: unknown };
  ae_reference_resolve: { args: Request; answer: unknown };
  remember_memory: { args: AccountId & { text: unknown; scope: unknown; replaces: unknown }; answer: unknown };
  get_app_status: { args: undefined; answer: unknown };
  get_kiv_runtime_status: { args: { healthOnly?: boolean } | undefined; answer: unknown };
  ae_reference_snapshot: { args: Request; answer: Json | undefined };
  ae_reference_layers: { args: Request; answer: Json | undefined };
  execute_kiv_core_tool: { args: Request; answer: unknown };
  execute_craft_tool: { args: { event: unknown; context: Json }; answer: unknown };
  kiv_core_path_roots: { args: { context?: { aeProjectDirectory: string } }; answer: Json | undefined };
  ensure_project_dirs: { args: { aepPath: string | null }; answer: ProjectPaths };
  perf_log_turn: { args: { line: string }; answer: unknown };
  memory_sync_snapshot: { args: AccountId; answer: MemorySnapshot };
  memory_sync_commit: { args: AccountId & { request: Json }; answer: unknown };
  dock_mirror_reconcile: { args: AccountId; answer: unknown };
  read_recent_references: { args: AccountId; answer: unknown[] };
  write_recent_references: { args: AccountId & { references: Json[] }; answer: unknown };
};

export const runtimeDecoders: Decoders<RuntimeCommands> = {
  list_mcp_agent_tools: decodeToolListing,
  execute_mcp_agent_tool: asIs,
  ae_reference_resolve: asIs,
  remember_memory: asIs,
  get_app_status: asIs,
  get_kiv_runtime_status: asIs,
  ae_reference_snapshot: jsonOrUndefined,
  ae_reference_layers: jsonOrUndefined,
  execute_kiv_core_tool: asIs,
  execute_craft_tool: asIs,
  kiv_core_path_roots: jsonOrUndefined,
  ensure_project_dirs: decodeProjectPaths,
  perf_log_turn: asIs,
  memory_sync_snapshot: readSnapshot,
  memory_sync_commit: asIs,
  dock_mirror_reconcile: asIs,
  read_recent_references: (value) => (Array.isArray(value) ? value : []),
  write_recent_references: asIs,
};
