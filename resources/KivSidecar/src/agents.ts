// The built-in agents the core writes to the Kiv folder's builtin/agents: front matter (a
// JSON object between two "---" lines) with model, effort, maxTurns, tools, skills and
// disallowedTools, then the agent's prose, its instructions.
import { readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { isObject, nonNegativeInteger, text, type Json, type JsonObject } from "./json.js";
import type { ToolDeclaration } from "./registry.js";
import { builtinTool, TASK_TOOLS } from "./builtin_tools.js";
import { canonicalToolName, failedOutput } from "./targets.js";

export const AGENT_NAMES = ["general", "reader", "editor", "maker", "learner"] as const;
const MAX_AGENT_FILE_BYTES = 65_536;
export const BATCH_TOOL = "batch_ops";
// Only the main agent asks the user, plans, or delegates.
const MAIN_ONLY = new Set<string>(["request_user_input", "update_plan", ...TASK_TOOLS]);

export interface AgentDefinition {
  name: string;
  description: string;
  model?: string;
  effort?: string;
  maxTurns?: number;
  tools?: string[];
  skills: string[];
  disallowedTools: string[];
  prose: string;
}

function texts(value: Json | undefined): string[] | undefined {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : undefined;
}

export function parseAgentFile(source: string, fallbackName: string): AgentDefinition | undefined {
  const match = /^---\r?\n([\s\S]*?)\r?\n---\r?\n?([\s\S]*)$/.exec(source);
  if (!match) return undefined;
  let front: Json;
  try {
    front = JSON.parse(match[1]) as Json;
  } catch {
    return undefined;
  }
  if (!isObject(front)) return undefined;
  return {
    name: text(front, "name") ?? fallbackName,
    description: text(front, "description") ?? "",
    model: text(front, "model"),
    effort: text(front, "effort"),
    maxTurns: nonNegativeInteger(front.maxTurns),
    tools: texts(front.tools),
    skills: texts(front.skills) ?? [],
    disallowedTools: texts(front.disallowedTools) ?? [],
    prose: match[2].trim(),
  };
}

export function loadAgent(systemRoot: string | undefined, name: string): AgentDefinition | undefined {
  if (!systemRoot || !(AGENT_NAMES as readonly string[]).includes(name)) return undefined;
  const path = join(systemRoot, "builtin", "agents", `${name}.md`);
  try {
    if (statSync(path).size > MAX_AGENT_FILE_BYTES) return undefined;
    return parseAgentFile(readFileSync(path, "utf8"), name);
  } catch {
    return undefined;
  }
}

// The name an agent file uses for a tool: the loop's own as they are, the desktop's core
// tools under "mcp__kiv-core__", every other one under "mcp__kiv-runtime__".
export function qualifiedToolName(name: string, coreNames: Set<string>): string {
  if (builtinTool(name)) return name;
  return coreNames.has(name) ? `mcp__kiv-core__${name}` : `mcp__kiv-runtime__${name}`;
}

export function agentAllows(agent: AgentDefinition, tool: ToolDeclaration, coreNames: Set<string>): boolean {
  return agentAllowsName(agent, tool.name, coreNames);
}

function agentAllowsName(agent: AgentDefinition, name: string, coreNames: Set<string>): boolean {
  if (MAIN_ONLY.has(name)) return false;
  const qualified = qualifiedToolName(name, coreNames);
  const named = (list: string[]) => list.includes(qualified) || list.includes(name);
  if (agent.tools && !named(agent.tools)) return false;
  return !named(agent.disallowedTools);
}

// A batch runs each of its operations as that operation's tool, so an agent's batch may hold
// only tools the agent may call itself. The first operation that names another tool refuses
// the whole batch before it is sent; operations of any other form are the runtime's to judge.
export function batchRefusal(agent: AgentDefinition, args: JsonObject, coreNames: Set<string>): Json | undefined {
  const ops = Array.isArray(args.ops) ? args.ops : [];
  for (const [index, op] of ops.entries()) {
    const tool = text(op, "tool");
    if (tool === undefined || agentAllowsName(agent, canonicalToolName(tool), coreNames)) continue;
    return failedOutput(
      BATCH_TOOL,
      {
        code: "TOOL_NOT_ALLOWED",
        message: `Operation ${index + 1} of ${BATCH_TOOL} names "${tool}", which is not available to the ${agent.name} agent, so the batch was not executed.`,
        hint: "Leave that operation out and report what is still needed to the main conversation.",
        classification: "fatal",
      },
      "not_started",
    );
  }
  return undefined;
}

export const toolNotAllowedOutput = (name: string, agent: string) =>
  failedOutput(
    name,
    {
      code: "TOOL_NOT_ALLOWED",
      message: `"${name}" is not available to the ${agent} agent, so it was not executed.`,
      hint: "Finish with the tools you have and report what is still needed to the main conversation.",
      classification: "fatal",
    },
    "not_started",
  );
