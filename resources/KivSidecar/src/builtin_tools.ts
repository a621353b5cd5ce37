// The tools the agent loop answers itself: files and shell, Skills, tool search and
// delegation. Their declarations are sent to the model beside the desktop's tools.
import type { JsonObject } from "./json.js";
import type { ToolDeclaration } from "./registry.js";

const object = (properties: JsonObject, required: string[]): JsonObject => ({ type: "object", properties, required, additionalProperties: false });
const str = (description: string): JsonObject => ({ type: "string", description });
const int = (description: string): JsonObject => ({ type: "integer", minimum: 0, description });
const bool = (description: string): JsonObject => ({ type: "boolean", description });

function declare(name: string, description: string, parameters: JsonObject, readOnly: boolean): ToolDeclaration {
  return { name, description, parameters, entry: { name, description, category: "kiv.harness", changesProject: false, readOnly } };
}

export const TASK_TOOLS = ["Agent", "TaskOutput", "TaskStop"] as const;

export const BUILTIN_TOOLS: ToolDeclaration[] = [
  declare(
    "Read",
    "Read a text file with line numbers (optionally from `offset`, at most `limit` lines) or an image file as an image. Paths are relative to the project folder unless absolute.",
    object({ file_path: str("The file to read."), offset: int("First line, from 1."), limit: int("Most lines to return.") }, ["file_path"]),
    true,
  ),
  declare(
    "Write",
    "Write a text file, replacing it when it exists; missing folders are created. Paths are relative to the project folder unless absolute.",
    object({ file_path: str("The file to write."), content: str("The whole new content.") }, ["file_path", "content"]),
    false,
  ),
  declare(
    "Edit",
    "Replace one exact piece of text in a file. old_string must match exactly once unless replace_all is true; read the file first.",
    object({ file_path: str("The file to change."), old_string: str("The exact text to replace."), new_string: str("Its replacement."), replace_all: bool("Replace every match.") }, ["file_path", "old_string", "new_string"]),
    false,
  ),
  declare(
    "Bash",
    "Run one shell command in the project folder and return its exit code and output (capped). Stopped after `timeout` milliseconds (default 120000, at most 600000).",
    object({ command: str("The command line."), timeout: int("Time-out in milliseconds."), description: str("What the command does, in a few words.") }, ["command"]),
    false,
  ),
  declare(
    "ToolSearch",
    "Load catalogue tools that are named but not yet available: by exact names (several at once, `names`) or by keywords (`query`). Returns their descriptions; they can be called from the next step on.",
    object({ names: { type: "array", items: { type: "string" }, description: "Exact tool names." }, query: str("Keywords to match against names and descriptions."), max_results: int("Most tools to load for a keyword search (default 5).") }, []),
    true,
  ),
  declare(
    "Skill",
    "Load an installed Skill by name and follow its instructions. Returns its SKILL.md.",
    object({ skill: str("The Skill's name, as listed (the kiv: prefix is optional)."), args: str("What the Skill should work on.") }, ["skill"]),
    true,
  ),
  declare("kiv_read_skill", "Read an installed Skill's SKILL.md.", object({ name: str("The Skill's name.") }, ["name"]), true),
  declare(
    "kiv_list_skill_files",
    "List the files of an installed Skill's folder (optionally below `path`).",
    object({ name: str("The Skill's name."), path: str("A folder inside the Skill, relative to it.") }, ["name"]),
    true,
  ),
  declare(
    "kiv_read_skill_file",
    "Read one text file of an installed Skill's folder, by its path relative to the Skill folder.",
    object({ name: str("The Skill's name."), path: str("The file, relative to the Skill folder.") }, ["name", "path"]),
    true,
  ),
  declare(
    "Agent",
    "Delegate a task to a built-in agent (subagent_type). In the foreground its final report is the answer; with run_in_background it starts at once and reports later (read it with TaskOutput).",
    object(
      {
        subagent_type: str("The agent: general, reader, editor, maker or learner."),
        description: str("The task in three to eight words."),
        prompt: str("The brief: goal, constraints, deliverable and acceptance criteria."),
        run_in_background: bool("Start it in the background."),
      },
      ["subagent_type", "prompt"],
    ),
    false,
  ),
  declare(
    "TaskOutput",
    "Read a background agent's progress or final report. With block true, wait up to `timeout` milliseconds for it to finish.",
    object({ task_id: str("The id Agent returned."), block: bool("Wait for the end."), timeout: int("Longest wait in milliseconds (default 30000).") }, ["task_id"]),
    true,
  ),
  declare("TaskStop", "Stop a running background agent.", object({ task_id: str("The id Agent returned.") }, ["task_id"]), false),
];

export function builtinTool(name: string, ignoreCase = false): ToolDeclaration | undefined {
  const wanted = ignoreCase ? name.toLowerCase() : name;
  return BUILTIN_TOOLS.find((tool) => (ignoreCase ? tool.name.toLowerCase() : tool.name) === wanted);
}
