// The tools one agent sees. Catalogue tools marked not resident are only named to the model
// until ToolSearch (or load_ae_tools for After Effects tools) loads them; from then on their
// schemas are sent with every call of that agent.
import { nonNegativeInteger, text, type Json, type JsonObject } from "./json.js";
import type { ToolDeclaration } from "./registry.js";

export const LOAD_AE_TOOLS = "load_ae_tools";
const DEFAULT_SEARCH_RESULTS = 5;
const MAX_SEARCH_RESULTS = 20;
const BRIEF_CHARS = 160;

export function isResident(tool: ToolDeclaration): boolean {
  return tool.entry.resident !== false;
}

function brief(tool: ToolDeclaration): string {
  const line = (text(tool.entry, "brief") ?? tool.description).split(/\r?\n/)[0].trim();
  return line.length > BRIEF_CHARS ? `${line.slice(0, BRIEF_CHARS - 1)}…` : line;
}

function words(value: string): string[] {
  return value.toLowerCase().split(/[^\p{L}\p{N}]+/u).filter((word) => word.length > 1);
}

export class ToolSet {
  readonly loaded = new Set<string>();

  constructor(
    private readonly catalogue: () => ToolDeclaration[],
    private readonly builtins: () => ToolDeclaration[],
    private readonly allows: (tool: ToolDeclaration) => boolean,
    private readonly coreNames: () => Set<string>,
  ) {}

  private allowedCatalogue(): ToolDeclaration[] {
    return this.catalogue().filter((tool) => this.allows(tool));
  }

  // The declarations sent with the next model call.
  sent(): ToolDeclaration[] {
    const catalogue = this.allowedCatalogue().filter((tool) => isResident(tool) || this.loaded.has(tool.name));
    return [...catalogue, ...this.builtins().filter((tool) => this.allows(tool))];
  }

  deferred(): ToolDeclaration[] {
    return this.allowedCatalogue().filter((tool) => !isResident(tool) && !this.loaded.has(tool.name));
  }

  resolve(name: string): ToolDeclaration | undefined {
    return this.allowedCatalogue().find((tool) => tool.name === name) ?? this.builtins().find((tool) => tool.name === name && this.allows(tool));
  }

  // The instructions' list of the tools that can be loaded by name.
  listing(): string {
    const deferred = this.deferred();
    if (deferred.length === 0) return "";
    const lines = deferred.map((tool) => `- ${tool.name}: ${brief(tool)}`);
    return ["## Catalogue tools", "These tools are named here but not loaded. Load them with ToolSearch (several names at once) before the first call:", ...lines].join("\n");
  }

  // ToolSearch and load_ae_tools: loads the tools named or matched and describes them.
  search(toolName: string, args: JsonObject): { output: Json; changed: boolean } {
    const aeOnly = toolName === LOAD_AE_TOOLS;
    const core = this.coreNames();
    const pool = this.allowedCatalogue().filter((tool) => !aeOnly || !core.has(tool.name));
    const requested = [args.names, args.tools, args.select].flatMap((list) => (Array.isArray(list) ? list : typeof list === "string" ? list.split(",") : []));
    const names = requested.filter((name): name is string => typeof name === "string").map((name) => name.trim()).filter((name) => name !== "");
    const found: ToolDeclaration[] = [];
    const notFound: string[] = [];
    for (const name of names) {
      const tool = pool.find((t) => t.name === name) ?? pool.find((t) => t.name.toLowerCase() === name.toLowerCase());
      if (tool) {
        if (!found.includes(tool)) found.push(tool);
      } else notFound.push(name);
    }
    const query = text(args, "query") ?? (typeof args.keywords === "string" ? args.keywords : "");
    if (query.trim() !== "") {
      const limit = Math.min(MAX_SEARCH_RESULTS, Math.max(1, nonNegativeInteger(args.max_results) ?? DEFAULT_SEARCH_RESULTS));
      for (const tool of this.rank(pool, query).slice(0, limit)) if (!found.includes(tool)) found.push(tool);
    }
    let changed = false;
    for (const tool of found) {
      if (isResident(tool) || this.loaded.has(tool.name)) continue;
      this.loaded.add(tool.name);
      changed = true;
    }
    // The loaded tools' schemas go with the agent's next model call, so the answer names them only.
    const tools = found.map((tool) => ({ name: tool.name, description: tool.description }));
    const output: JsonObject = { ok: true, toolName, data: { tools, notFound } };
    if (found.length === 0) {
      output.summary = "No tool matched. Use exact names from the catalogue list, or other keywords.";
    }
    return { output, changed };
  }

  private rank(pool: ToolDeclaration[], query: string): ToolDeclaration[] {
    const wanted = words(query);
    const scored = pool.map((tool) => {
      const name = words(tool.name.replace(/_/g, " "));
      const about = new Set(words(`${tool.description} ${text(tool.entry, "brief") ?? ""} ${text(tool.entry, "area") ?? ""}`));
      let score = 0;
      for (const word of wanted) {
        if (name.includes(word)) score += 3;
        else if (name.some((part) => part.startsWith(word) || word.startsWith(part))) score += 2;
        if (about.has(word)) score += 1;
      }
      return { tool, score };
    });
    return scored.filter((item) => item.score > 0).sort((a, b) => b.score - a.score).map((item) => item.tool);
  }
}

export function searchesTools(name: string): boolean {
  return name === "ToolSearch" || name === LOAD_AE_TOOLS;
}
