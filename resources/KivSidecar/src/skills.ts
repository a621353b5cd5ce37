// The Skills the agent may load: the shipped ones (the Kiv folder's builtin/skills) and the
// installed ones (its skills folder), one per name with an installed one winning, enabled
// ones only (the desktop's skill-state.json). A Skill's files are read inside its folder only,
// through the same no-link folder checks as the file tools, regular files of at most 1 MiB.
import { closeSync } from "node:fs";
import { homedir } from "node:os";
import { isAbsolute, join, resolve } from "node:path";
import { isObject, text, type Json, type JsonObject } from "./json.js";
import {
  closeFolder,
  folderEntries,
  openFileIn,
  openFolderIn,
  openParentOf,
  openPlacedFolder,
  openRootFolder,
  outsideRootsOutput,
  partsBelow,
  PathRefused,
  readBoundedSync,
  readRegularFileSync,
  type Folder,
  type Placed,
} from "./path_policy.js";
import { failedOutput } from "./targets.js";

const MAX_SKILL_FILE_BYTES = 1_048_576;
const MAX_LISTED_FILES = 500;
const DESCRIPTION_CHARS = 200;
const APP_FOLDER = "app.velmor.kiv";

export interface SkillInfo {
  name: string;
  description: string;
  folder: string;
  // The Skills folder it was found in and its own folder's name there.
  root: string;
  entry: string;
}

// The desktop's application data folder, where skill-state.json lives.
export function appDataFolder(env: NodeJS.ProcessEnv = process.env): string {
  if (process.platform === "win32" && env.APPDATA) return join(env.APPDATA, APP_FOLDER);
  const data = env.XDG_DATA_HOME && env.XDG_DATA_HOME.trim() !== "" ? env.XDG_DATA_HOME : join(env.HOME ?? homedir(), ".local", "share");
  return join(data, APP_FOLDER);
}

// The text of the regular file `name` in `folder`, or undefined when it is missing or larger
// than 1 MiB; a link, a folder, a pipe or a device is refused (PathRefused).
function readSkillText(toolName: string, folder: Folder, name: string): string | undefined {
  const file = openFileIn(toolName, folder, name);
  if (!file) return undefined;
  try {
    if (file.stats.size > BigInt(MAX_SKILL_FILE_BYTES)) return undefined;
    return readBoundedSync(file.fd, MAX_SKILL_FILE_BYTES)?.toString("utf8");
  } finally {
    closeSync(file.fd);
  }
}

// The placed file's text, read from the Skills folder down without following a link.
function readPlaced(toolName: string, placed: Placed): string | undefined {
  const folder = openParentOf(toolName, placed);
  try {
    return readSkillText(toolName, folder, placed.parts.at(-1)!);
  } finally {
    closeFolder(folder);
  }
}

// The manifest of the Skill folder `entry` inside an open Skills folder; undefined for a
// folder that is a link or holds no readable SKILL.md.
function manifestIn(root: Folder, entry: string): string | undefined {
  try {
    const folder = openFolderIn("Skill", root, entry);
    try {
      return readSkillText("Skill", folder, "SKILL.md");
    } finally {
      closeFolder(folder);
    }
  } catch {
    // a link, a pipe, an unreadable folder: no Skill here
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
  let folder: Folder;
  let entries: string[];
  try {
    folder = openRootFolder("Skill", root);
  } catch {
    return [];
  }
  try {
    entries = folderEntries(folder).map((entry) => entry.name);
    const skills: SkillInfo[] = [];
    for (const entry of entries.sort()) {
      if (entry.startsWith(".")) continue;
      const manifest = manifestIn(folder, entry);
      if (manifest === undefined) continue;
      const front = /^---\r?\n([\s\S]*?)\r?\n---/.exec(manifest)?.[1] ?? "";
      skills.push({ name: frontMatterValue(front, "name") ?? entry, description: frontMatterValue(front, "description") ?? "", folder: join(root, entry), root, entry });
    }
    return skills;
  } catch {
    return [];
  } finally {
    closeFolder(folder);
  }
}

function disabledNames(stateFile: string): Set<string> {
  const disabled = new Set<string>();
  try {
    const state = JSON.parse(readRegularFileSync(stateFile, MAX_SKILL_FILE_BYTES) ?? "{}") as Json;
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
    if (!skill) return undefined;
    try {
      return readPlaced("Skill", { root: skill.root, parts: [skill.entry, "SKILL.md"], path: join(skill.folder, "SKILL.md") });
    } catch (error) {
      if (error instanceof PathRefused) return undefined;
      throw error;
    }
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
    try {
      if (toolName === "kiv_list_skill_files") {
        const start = placeInSkill(toolName, skill, text(args, "path") ?? ".");
        const folder = openPlacedFolder(toolName, start);
        try {
          return { ok: true, toolName, data: { name: skill.name, files: listFiles(folder, start.parts.slice(1)) } };
        } finally {
          closeFolder(folder);
        }
      }
      const placed = toolName === "kiv_read_skill_file" ? placeInSkill(toolName, skill, text(args, "path") ?? "") : placeInSkill(toolName, skill, "SKILL.md");
      const content = placed.parts.length > 1 ? readPlaced(toolName, placed) : undefined;
      if (content === undefined) {
        return failedOutput(toolName, { code: "SKILL_FILE_UNREADABLE", message: "The file cannot be read as text of at most 1 MiB.", hint: "List the Skill's files and pick a text file.", classification: "recoverable" }, "not_started");
      }
      const data: JsonObject = { name: skill.name, content };
      if (toolName === "kiv_read_skill_file") data.path = placed.parts.slice(1).join("/");
      else data.folder = skill.folder;
      return { ok: true, toolName, data };
    } catch (error) {
      if (error instanceof PathRefused) return error.output;
      throw error;
    }
  }
}

// A path inside the Skill's folder, judged on its text and placed below the Skills folder, so
// that opening it checks the Skill's own folder for a link too.
function placeInSkill(toolName: string, skill: SkillInfo, requested: string): Placed {
  const parts = requested.includes("\0") || requested.trim() === "" ? undefined : partsBelow(isAbsolute(requested) ? resolve(requested) : resolve(skill.folder, requested), skill.folder);
  if (!parts) throw new PathRefused(outsideRootsOutput(toolName, [skill.folder]));
  return { root: skill.root, parts: [skill.entry, ...parts], path: join(skill.folder, ...parts) };
}

// The regular files below an open folder, by their path from the Skill's folder; links are
// neither listed nor entered.
function listFiles(start: Folder, startParts: string[]): string[] {
  const files: string[] = [];
  const walk = (folder: Folder, parts: string[]) => {
    let entries: import("node:fs").Dirent[];
    try {
      entries = folderEntries(folder);
    } catch {
      return;
    }
    for (const entry of entries.sort((a, b) => (a.name < b.name ? -1 : 1))) {
      if (files.length >= MAX_LISTED_FILES) return;
      if (entry.isFile()) files.push([...parts, entry.name].join("/"));
      else if (entry.isDirectory()) {
        let inner: Folder;
        try {
          inner = openFolderIn("kiv_list_skill_files", folder, entry.name);
        } catch {
          continue;
        }
        try {
          walk(inner, [...parts, entry.name]);
        } finally {
          closeFolder(inner);
        }
      }
    }
  };
  walk(start, startParts);
  return files;
}
