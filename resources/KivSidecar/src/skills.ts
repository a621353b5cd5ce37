// The Skills the agent may load: the shipped ones (the Kiv folder's builtin/skills) and the
// installed ones (its skills folder), one per name with an installed one winning, enabled
// ones only (the desktop's skill-state.json). Their files are read inside their folder only.
import { readdirSync, readFileSync, realpathSync, statSync } from "node:fs";
import { homedir } from "node:os";
import { join, relative } from "node:path";
import { isObject, text, type Json, type JsonObject } from "./json.js";
import { allowedPath, PathRefused } from "./path_policy.js";
import { failedOutput } from "./targets.js";

const MAX_SKILL_FILE_BYTES = 1_048_576;
const MAX_LISTED_FILES = 500;
const DESCRIPTION_CHARS = 200;
const APP_FOLDER = "app.velmor.kiv";

export interface SkillInfo {
  name: string;
  description: string;
  folder: string;
}

// The desktop's application data folder, where skill-state.json lives.
export function appDataFolder(env: NodeJS.ProcessEnv = process.env): string {
  if (process.platform === "win32" && env.APPDATA) return join(env.APPDATA, APP_FOLDER);
  const data = env.XDG_DATA_HOME && env.XDG_DATA_HOME.trim() !== "" ? env.XDG_DATA_HOME : join(env.HOME ?? homedir(), ".local", "share");
  return join(data, APP_FOLDER);
}

function readSmall(path: string): string | undefined {
  try {
    if (statSync(path).size > MAX_SKILL_FILE_BYTES) return undefined;
    return readFileSync(path, "utf8");
  } catch {
    return undefined;
  }
}

function frontMatterValue(front: string, key: string): string | undefined {
  for (const line of front.split(/\r?\n/)) {
    const match = /^([A-Za-z][\w-]*):\s*(.*)$/.exec(line);
    if (!match || match[1] !== key) continue;
    const value = match[2].trim().replace(/^"(.*)"$/, "$1").replace(/^'(.*)'$/, "$1");
    return value === "" ? undefined : value;
  }
  return undefined;
}

function skillsIn(root: string): SkillInfo[] {
  let entries: string[];
  try {
    entries = readdirSync(root);
  } catch {
    return [];
  }
  const skills: SkillInfo[] = [];
  for (const entry of entries.sort()) {
    if (entry.startsWith(".")) continue;
    const folder = join(root, entry);
    const manifest = readSmall(join(folder, "SKILL.md"));
    if (manifest === undefined) continue;
    const front = /^---\r?\n([\s\S]*?)\r?\n---/.exec(manifest)?.[1] ?? "";
    skills.push({ name: frontMatterValue(front, "name") ?? entry, description: frontMatterValue(front, "description") ?? "", folder });
  }
  return skills;
}

function disabledNames(stateFile: string): Set<string> {
  const disabled = new Set<string>();
  try {
    const state = JSON.parse(readFileSync(stateFile, "utf8")) as Json;
    if (isObject(state)) for (const [name, entry] of Object.entries(state)) if (isObject(entry) && entry.enabled === false) disabled.add(name);
  } catch {
    // no state file: every skill is enabled
  }
  return disabled;
}

export function bareSkillName(name: string): string {
  return name.trim().replace(/^kiv:/, "");
}

export class SkillLibrary {
  constructor(
    private readonly systemRoot: string | undefined,
    private readonly stateFile = join(appDataFolder(), "skill-state.json"),
  ) {}

  // Read afresh each time: the user may install or switch Skills between turns.
  enabled(): SkillInfo[] {
    if (!this.systemRoot) return [];
    const byName = new Map<string, SkillInfo>();
    for (const skill of [...skillsIn(join(this.systemRoot, "builtin", "skills")), ...skillsIn(join(this.systemRoot, "skills"))]) byName.set(skill.name, skill);
    const disabled = disabledNames(this.stateFile);
    return [...byName.values()].filter((skill) => !disabled.has(skill.name)).sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  }

  find(name: string): SkillInfo | undefined {
    const bare = bareSkillName(name);
    return this.enabled().find((skill) => skill.name === bare);
  }

  // One line per Skill for the instructions.
  listing(): string {
    const skills = this.enabled();
    if (skills.length === 0) return "";
    const lines = skills.map((skill) => {
      const about = skill.description.split(/\r?\n/)[0];
      const line = about.length > DESCRIPTION_CHARS ? `${about.slice(0, DESCRIPTION_CHARS - 1)}…` : about;
      return line.trim() === "" ? `- kiv:${skill.name}` : `- kiv:${skill.name}: ${line}`;
    });
    return ["## Installed Skills", "Load a matching Skill with the Skill tool before you follow it:", ...lines].join("\n");
  }

  manifest(name: string): string | undefined {
    const skill = this.find(name);
    return skill ? readSmall(join(skill.folder, "SKILL.md")) : undefined;
  }

  // Skill, kiv_read_skill, kiv_read_skill_file and kiv_list_skill_files.
  run(toolName: string, args: JsonObject): Json {
    const name = text(args, "skill") ?? text(args, "name") ?? "";
    const skill = this.find(name);
    if (!skill) {
      return failedOutput(
        toolName,
        { code: "SKILL_NOT_FOUND", message: `Skill ${bareSkillName(name) || "(none)"} was not found.`, hint: "Use a name from the list of installed Skills.", classification: "recoverable" },
        "not_started",
      );
    }
    const roots = { base: skill.folder, read: [skill.folder], write: [] };
    try {
      if (toolName === "kiv_list_skill_files") {
        const start = allowedPath(toolName, text(args, "path") ?? ".", roots, "read");
        return { ok: true, toolName, data: { name: skill.name, files: listFiles(start, realpathSync(skill.folder)) } };
      }
      const file = toolName === "kiv_read_skill_file" ? allowedPath(toolName, text(args, "path") ?? "", roots, "read") : join(skill.folder, "SKILL.md");
      const content = readSmall(file);
      if (content === undefined) {
        return failedOutput(toolName, { code: "SKILL_FILE_UNREADABLE", message: "The file cannot be read as text of at most 1 MiB.", hint: "List the Skill's files and pick a text file.", classification: "recoverable" }, "not_started");
      }
      const data: JsonObject = { name: skill.name, content };
      if (toolName === "kiv_read_skill_file") data.path = relative(realpathSync(skill.folder), file);
      else data.folder = skill.folder;
      return { ok: true, toolName, data };
    } catch (error) {
      if (error instanceof PathRefused) return error.output;
      throw error;
    }
  }
}

function listFiles(start: string, folder: string): string[] {
  const files: string[] = [];
  const walk = (dir: string) => {
    let entries: import("node:fs").Dirent[];
    try {
      entries = readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const entry of entries.sort((a, b) => (a.name < b.name ? -1 : 1))) {
      if (files.length >= MAX_LISTED_FILES) return;
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (entry.isFile()) files.push(relative(folder, path));
    }
  };
  walk(start);
  return files;
}
