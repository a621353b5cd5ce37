import { execFileSync, spawn } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it, vi } from "vitest";
import type { JsonObject } from "../src/json.js";
import { SkillLibrary } from "../src/skills.js";
import { harnessWith, text, toolCall } from "./scripted.js";

function skill(folder: string, front: string, body = "Steps.") {
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "SKILL.md"), `---\n${front}\n---\n${body}\n`);
}

function kivFolder() {
  const root = mkdtempSync(join(tmpdir(), "kiv-skills-"));
  const system = join(root, "system");
  skill(join(system, "builtin", "skills", "kiv-stylebook"), "name: kiv-stylebook\ndescription: Apply a named style.");
  skill(join(system, "builtin", "skills", "kiv-dock"), "name: kiv-dock\ndescription: Shipped dock.", "Old dock steps.");
  skill(join(system, "skills", "kiv-dock"), 'name: kiv-dock\ndescription: "Make Dock buttons."', "New dock steps.");
  skill(join(system, "skills", "kiv-off"), "name: kiv-off\ndescription: Switched off.");
  mkdirSync(join(system, "skills", "kiv-dock", "references"));
  writeFileSync(join(system, "skills", "kiv-dock", "references", "icons.md"), "icon list");
  writeFileSync(join(root, "private.txt"), "private");
  symlinkSync(join(root, "private.txt"), join(system, "skills", "kiv-dock", "leak.md"));
  const stateFile = join(root, "skill-state.json");
  writeFileSync(stateFile, JSON.stringify({ "kiv-off": { enabled: false }, "kiv-dock": { enabled: true } }));
  return { system, stateFile, library: new SkillLibrary(system, stateFile) };
}

const code = (output: unknown) => ((output as JsonObject).error as JsonObject | undefined)?.code ?? "ok";

describe("the Skill library", () => {
  it("lists enabled Skills one line each, an installed one over the shipped one", () => {
    const { library } = kivFolder();
    expect(library.listing()).toBe(
      "## Installed Skills\nLoad a matching Skill with the Skill tool before you follow it:\n- kiv:kiv-dock: Make Dock buttons.\n- kiv:kiv-stylebook: Apply a named style.",
    );
    expect(library.manifest("kiv:kiv-dock")).toContain("New dock steps.");
    expect(library.find("kiv-off")).toBeUndefined();
  });

  it.each([
    ["Skill", { skill: "kiv:kiv-dock" }, "ok"],
    ["kiv_read_skill_file", { name: "kiv-dock", path: "references/icons.md" }, "ok"],
    ["kiv_read_skill_file", { name: "kiv-dock", path: "../kiv-off/SKILL.md" }, "PATH_NOT_ALLOWED"],
    ["kiv_read_skill_file", { name: "kiv-dock", path: "leak.md" }, "PATH_NOT_ALLOWED"],
    ["kiv_read_skill_file", { name: "kiv-dock", path: "references" }, "INVALID_ARGUMENT"],
    ["kiv_read_skill_file", { name: "kiv-dock", path: "references/none.md" }, "SKILL_FILE_UNREADABLE"],
    ["kiv_list_skill_files", { name: "kiv-dock", path: "references" }, "ok"],
    ["kiv_read_skill_file", { name: "kiv-dock", path: "/etc/hostname" }, "PATH_NOT_ALLOWED"],
    ["kiv_list_skill_files", { name: "kiv-dock", path: ".." }, "PATH_NOT_ALLOWED"],
    ["Skill", { skill: "kiv-off" }, "SKILL_NOT_FOUND"],
  ] as const)("%s %j → %s", (tool, args, expected) => {
    const { library } = kivFolder();
    expect(code(library.run(tool, args))).toBe(expected);
  });

  it("skips a Skill whose SKILL.md is a pipe, a device, a link out of its folder, or too large, and a linked Skill folder", () => {
    const { system, library } = kivFolder();
    const skills = join(system, "skills");
    mkdirSync(join(skills, "kiv-pipe"));
    const fifo = join(skills, "kiv-pipe", "SKILL.md");
    execFileSync("mkfifo", [fifo]);
    // A writer ready with a manifest, so that a listing that opened the pipe would not hang.
    const writer = spawn("sh", ["-c", `printf -- '---\\nname: kiv-pipe\\n---\\n' > '${fifo}'`], { stdio: "ignore" });
    try {
      mkdirSync(join(skills, "kiv-zero"));
      symlinkSync("/dev/zero", join(skills, "kiv-zero", "SKILL.md"));
      skill(join(system, "elsewhere"), "name: kiv-elsewhere");
      mkdirSync(join(skills, "kiv-leak"));
      symlinkSync(join(system, "elsewhere", "SKILL.md"), join(skills, "kiv-leak", "SKILL.md"));
      symlinkSync(join(system, "elsewhere"), join(skills, "kiv-linked"));
      skill(join(skills, "kiv-huge"), "name: kiv-huge", "x".repeat(1_100_000));
      expect(library.enabled().map((s) => s.name)).toEqual(["kiv-dock", "kiv-stylebook"]);
      expect(code(library.run("Skill", { skill: "kiv-leak" }))).toBe("SKILL_NOT_FOUND");
      mkdirSync(join(skills, "kiv-dock", "pipes"));
      execFileSync("mkfifo", [join(skills, "kiv-dock", "pipes", "p.md")]);
      expect(code(library.run("kiv_read_skill_file", { name: "kiv-dock", path: "pipes/p.md" }))).toBe("NOT_A_REGULAR_FILE");
      expect((library.run("kiv_list_skill_files", { name: "kiv-dock" }) as JsonObject).data).toMatchObject({ files: ["SKILL.md", "references/icons.md"] });
    } finally {
      writer.kill();
    }
  });

  it("lists a Skill's own files only", () => {
    const { library } = kivFolder();
    expect((library.run("kiv_list_skill_files", { name: "kiv-dock" }) as JsonObject).data).toMatchObject({ files: ["SKILL.md", "references/icons.md"] });
  });
});

describe("Skills in a turn", () => {
  it("names the Skills in the instructions and loads one with the Skill tool", async () => {
    const { system, stateFile } = kivFolder();
    const h = harnessWith([toolCall("c1", "Skill", { skill: "kiv-dock" }), text("done")], "host", { systemRoot: system, skillStateFile: stateFile });
    h.send("run-1");
    await h.answerBilling();
    await h.harness.idle();
    expect(String(h.model.requests[0].body.instructions)).toContain("- kiv:kiv-dock: Make Dock buttons.");
    expect(h.outputsOf(1)[0]).toMatchObject({ ok: true, toolName: "Skill", data: { name: "kiv-dock", content: expect.stringContaining("New dock steps.") } });
    expect(h.payloads("tool.invoke").filter((p) => p.toolName !== "kiv_hook_context")).toEqual([]);
    await vi.waitFor(() => expect(h.payloads("tool.completed")).toHaveLength(1));
  });
});

describe("the shipped Skills", () => {
  it("sends the shipped kiv-js Skill in the instructions of a turn whose prompt names it", async () => {
    const system = join(mkdtempSync(join(tmpdir(), "kiv-shipped-")), "system");
    const shipped = join(import.meta.dirname, "..", "..", "KivSkills");
    cpSync(shipped, join(system, "builtin", "skills"), { recursive: true });
    const h = harnessWith([text("done")], "host", { systemRoot: system });
    h.send("run-1", "/kiv:kiv-js\nwhy does my wiggle jump?");
    await h.answerBilling();
    await h.harness.idle();
    const instructions = String(h.model.requests[0].body.instructions);
    expect(instructions).toContain(`<skill name="kiv-js">\n${readFileSync(join(shipped, "kiv-js", "SKILL.md"), "utf8").trim()}\n</skill>`);
    expect(instructions).toContain("- kiv:kiv-generate-asset: ");
  });
});
