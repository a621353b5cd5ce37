// The tools the session offers the model: the page's declarations from the start
// configuration, plus the memory tool that the agent loop declares itself.
import { isObject, text, type Json, type JsonObject } from "./json.js";

export interface ToolDeclaration {
  name: string;
  description: string;
  parameters: Json;
  entry: JsonObject; // the declaration as given, for the registry's local view
}

const REMEMBER: JsonObject = {
  name: "remember",
  description:
    "Save one durable preference or project conclusion to Kiv memory. Use for what the user wants remembered across sessions; use suggest_craft for reusable AE techniques.",
  inputSchema: {
    type: "object",
    properties: {
      text: { type: "string", description: "The memory in one sentence." },
      scope: { type: "string", enum: ["account", "project"], description: "Where the memory belongs." },
      replaces: { type: "string", description: "The exact earlier memory text this one replaces." },
    },
    required: ["text"],
    additionalProperties: false,
  },
  category: "kiv.core",
  displayName: "Remember",
  affects: ["memory"],
  changesProject: false,
};

const LOCAL_KEYS = ["name", "description", "category", "displayName", "affects", "changesProject", "readOnlyWhen", "summaryTemplate", "resident", "brief", "area", "catalogOrder"];

export function declaredTools(configTools: Json | undefined): ToolDeclaration[] {
  const declared: ToolDeclaration[] = [];
  const seen = new Set<string>();
  const all = [...(Array.isArray(configTools) ? configTools : []), REMEMBER];
  for (const tool of all) {
    const name = text(tool, "name")?.trim();
    if (!isObject(tool) || !name || seen.has(name)) continue;
    seen.add(name);
    declared.push({
      name,
      description: text(tool, "description") ?? "",
      parameters: tool.inputSchema ?? tool.parameters ?? { type: "object", properties: {} },
      entry: tool,
    });
  }
  return declared;
}

// The model's view of the tools, as sent with every call.
export function modelTools(tools: ToolDeclaration[]): Json[] {
  return tools.map((t) => ({ type: "function", name: t.name, description: t.description, parameters: t.parameters }));
}

// The registry as the page keeps it (sent in "session.state").
export function toolRegistry(tools: ToolDeclaration[]): JsonObject {
  const names = tools.map((t) => t.name);
  const definitions = tools
    .filter((t) => t.entry.deprecated !== true)
    .map((t) => ({ type: "function", name: t.name, description: t.description, parameters: t.parameters, strict: false }));
  const localTools = tools.map((t) => {
    const local: JsonObject = { id: t.name };
    for (const key of LOCAL_KEYS) if (key in t.entry) local[key] = t.entry[key];
    return local;
  });
  return { mode: "dorvane", allowedToolIds: names, tools: definitions, definitions, localTools, allToolIds: names };
}
