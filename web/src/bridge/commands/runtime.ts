// The commands that reach After Effects through the Kiv Runtime, the core's own tools and
// the memory files the agent writes: what each takes and what the page keeps of its answer.
// Tool results pass as they came to the tool layer's normaliser, which reads every kind.
import type { Decoders } from '../commandTypes';
import { asIs, isJson, objects, type Json } from '../decode';

type Request = { request: Json };
type AccountId = { accountId: string };

// The tools a runtime lists (only its objects), with what it says of the listing; nothing
// when the answer is no object.
export type ToolListing = Json & { tools: Json[] };

function decodeToolListing(value: unknown): ToolListing | undefined {
  if (!isJson(value)) return undefined;
  return { ...value, tools: objects(value.tools) };
}

export type RuntimeCommands = {
  list_mcp_agent_tools: { args: Request; answer: ToolListing | undefined };
  execute_mcp_agent_tool: { args: Request | Json; answer: unknown };
  ae_reference_resolve: { args: Request; answer: unknown };
  remember_memory: { args: AccountId & { text: unknown; scope: unknown; replaces: unknown }; answer: unknown };
};

export const runtimeDecoders: Decoders<RuntimeCommands> = {
  list_mcp_agent_tools: decodeToolListing,
  execute_mcp_agent_tool: asIs,
  ae_reference_resolve: asIs,
  remember_memory: asIs,
};
