// The instructions of a model call: the base system prompt, the project's notes and the
// user's profile header, plus the SKILL.md of every enabled skill the prompt names with "/kiv:".
import { join } from "node:path";
import { readRegularFileSync } from "./path_policy.js";
import type { SkillLibrary } from "./skills.js";

const MAX_FILE_BYTES = 1_048_576;
const SKILL_LINE = /^\/kiv:([a-z0-9][a-z0-9-]{0,63})\s*$/;

// A regular file of at most 1 MiB, else nothing: the project's notes sit where the agent
// writes, and a pipe in their place must not hold the script.
function readText(path: string): string {
  return readRegularFileSync(path, MAX_FILE_BYTES) ?? "";
}

export interface InstructionSources {
  systemRoot?: string;
  projectRoot?: string;
  profileHeader?: string;
}

export function sessionInstructions(sources: InstructionSources): string {
  const parts = [
    sources.systemRoot ? readText(join(sources.systemRoot, "builtin", "KIV.md")) : "",
    sources.projectRoot ? readText(join(sources.projectRoot, "KIV.md")) : "",
    sources.profileHeader ?? "",
  ];
  return parts.map((part) => part.trim()).filter((part) => part !== "").join("\n\n");
}

// The names of the skills the prompt's "/kiv:<name>" lines ask for, in order, once each.
export function skillNames(prompt: string): string[] {
  const names: string[] = [];
  for (const line of prompt.split(/\r\n|\r|\n/)) {
    const match = SKILL_LINE.exec(line.trim());
    if (match && !names.includes(match[1])) names.push(match[1]);
  }
  return names;
}

// Each named Skill's manifest wrapped for the instructions; Skills without one are left out.
export function skillBlocks(skills: SkillLibrary, names: readonly string[]): string[] {
  return names
    .map((name) => {
      const body = (skills.manifest(name) ?? "").trim();
      return body === "" ? "" : `<skill name="${name}">\n${body}\n</skill>`;
    })
    .filter((part) => part !== "");
}

export function skillInstructions(skills: SkillLibrary, prompt: string): string {
  return skillBlocks(skills, skillNames(prompt)).join("\n\n");
}
