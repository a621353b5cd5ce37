// The built-in agents the core writes to the Kiv folder's builtin/agents: front matter (a
// JSON object between two "---" lines) with model, effort, maxTurns, tools, skills and
// disallowedTools, then the agent's prose, its instructions.
import { readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { isObject, nonNegativeInteger, text, type Json } from "./json.js";
import type { ToolDeclaration } from "./registry.js";
import { builtinTool, TASK_TOOLS } from "./builtin_tools.js";
import { failedOutput } from "./targets.js";

export const AGENT_NAMES = ["general", "reader", "editor", "maker", "learner"] as const;
const MAX_AGENT_FILE_BYTES = 65_536;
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
  if (MAIN_ONLY.has(tool.name)) return false;
  const qualified = qualifiedToolName(tool.name, coreNames);
  const named = (list: string[]) => list.includes(qualified) || list.includes(tool.name);
  if (agent.tools && !named(agent.tools)) return false;
  return !named(agent.disallowedTools);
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
