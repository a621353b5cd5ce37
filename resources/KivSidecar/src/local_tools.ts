// The tools the agent loop answers itself, routed to their owners: files and shell inside the
// session's roots, Skills, tool search on the calling agent's own tool set, and delegation.
import { runBash } from "./bash_tool.js";
import { FileRecords, runFileTool } from "./file_tools.js";
import { text, type Json, type JsonObject } from "./json.js";
import type { CallingLoop, LocalToolRunner, SessionSubagents } from "./loop_types.js";
import { sessionRoots } from "./path_policy.js";
import type { Session } from "./session.js";
import type { SkillLibrary } from "./skills.js";
import { failedOutput } from "./targets.js";
import { searchesTools } from "./tool_search.js";

export interface LocalServices {
  session: Session;
  skills: SkillLibrary;
  subagents(): SessionSubagents;
  // The main agent loaded tools: the page learns the session's tools changed.
  onMainToolsLoaded(): void;
}

const SKILL_TOOL_NAMES = new Set(["Skill", "kiv_read_skill", "kiv_read_skill_file", "kiv_list_skill_files"]);

export function localToolRunner(services: LocalServices): LocalToolRunner {
  // What the session's agents have read, so that Write and Edit refuse a file changed since.
  const files = new FileRecords();
  return async (name: string, args: JsonObject, loop: CallingLoop): Promise<Json> => {
    const session = services.session;
    try {
      if (name === "Read" || name === "Write" || name === "Edit") return await runFileTool(name, args, sessionRoots(session.config), files);
      if (name === "Bash") {
        const roots = sessionRoots(session.config);
        const secrets = [session.token, text(session.config, "sessionToken") ?? ""];
        const cwd = roots.base || roots.write[0] || process.cwd();
        return await runBash(args, { cwd, secrets, signal: loop.signal, readRoots: roots.read, writeRoots: roots.write });
      }
      if (SKILL_TOOL_NAMES.has(name)) return services.skills.run(name, args);
      if (searchesTools(name)) {
        const { output, changed } = loop.profile.toolSet.search(name, args);
        if (changed && loop.profile.visible) services.onMainToolsLoaded();
        return output;
      }
      if (name === "Agent") return await services.subagents().start(args, loop);
      if (name === "TaskOutput") return await services.subagents().output(args, loop.signal);
      if (name === "TaskStop") return await services.subagents().stopTask(args);
    } catch (error) {
      if (loop.signal.aborted) throw error;
      return failedOutput(name, { code: "TOOL_INTERNAL_ERROR", message: error instanceof Error ? error.message : "The tool failed.", hint: "Check the arguments and try again.", classification: "recoverable" }, "unknown");
    }
    return failedOutput(name, { code: "UNKNOWN_TOOL", message: `"${name}" is not in Kiv's current tool registry, so it was not executed.`, hint: "Call one of the tools listed in this request.", classification: "fatal" }, "not_started");
  };
}
