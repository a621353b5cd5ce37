import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { Harness } from "../src/harness.js";
import { sessionInstructions, skillInstructions, skillNames } from "../src/instructions.js";
import type { Json, JsonObject } from "../src/json.js";
import type { ModelRequest } from "../src/model_call.js";
import { SkillLibrary } from "../src/skills.js";
import { DEFAULT_TURN_OPTIONS } from "../src/turn.js";

function folders() {
  const root = mkdtempSync(join(tmpdir(), "kiv-sidecar-"));
  const system = join(root, "system");
  const project = join(root, "project");
  mkdirSync(join(system, "builtin"), { recursive: true });
  mkdirSync(join(system, "skills", "kiv-dock"), { recursive: true });
  mkdirSync(project, { recursive: true });
  writeFileSync(join(system, "builtin", "KIV.md"), "You are Kiv.\n");
  writeFileSync(join(project, "KIV.md"), "Project notes.");
  writeFileSync(join(system, "skills", "kiv-dock", "SKILL.md"), "Dock skill body");
  return { system, project };
}

describe("instructions", () => {
  it("joins the base prompt, the project notes and the profile header, leaving out what is missing", () => {
    const { system, project } = folders();
    expect(sessionInstructions({ systemRoot: system, projectRoot: project, profileHeader: "User: Ada" })).toBe(
      "You are Kiv.\n\nProject notes.\n\nUser: Ada",
    );
    expect(sessionInstructions({ systemRoot: join(system, "none") })).toBe("");
  });

  it("leaves out project notes that are a pipe or a device", () => {
    const { system, project } = folders();
    const notes = join(project, "KIV.md");
    rmSync(notes);
    execFileSync("mkfifo", [notes]);
    // A writer ready with notes, so that reading the pipe would not hang but show them.
    const writer = spawn("sh", ["-c", `printf piped > '${notes}'`], { stdio: "ignore" });
    try {
      expect(sessionInstructions({ systemRoot: system, projectRoot: project })).toBe("You are Kiv.");
    } finally {
      writer.kill();
    }
    rmSync(notes);
    symlinkSync("/dev/zero", notes);
    expect(sessionInstructions({ systemRoot: system, projectRoot: project })).toBe("You are Kiv.");
  });

  it.each([
    ["/kiv:kiv-dock\nmake a button", ["kiv-dock"]],
    ["/kiv:kiv-dock\n/kiv:kiv-dock", ["kiv-dock"]],
    ["/kiv:../secrets", []],
    ["see /kiv:kiv-dock inline", []],
  ])("skill lines of %j", (prompt, names) => {
    expect(skillNames(prompt)).toEqual(names);
  });

  it("adds the SKILL.md of a named skill and skips unknown ones", () => {
    const { system } = folders();
    expect(skillInstructions(new SkillLibrary(system, join(system, "no-state.json")), "/kiv:kiv-dock\n/kiv:missing")).toBe('<skill name="kiv-dock">\nDock skill body\n</skill>');
  });
});

describe("the turn context and instructions of a model call", () => {
  it("puts the page's context block into the user message and the files into the instructions", async () => {
    const { system, project } = folders();
    const requests: ModelRequest[] = [];
    const events: JsonObject[] = [];
    const harness = new Harness((event) => events.push(event), {
      skillStateFile: join(system, "no-state.json"),
      turn: {
        ...DEFAULT_TURN_OPTIONS,
        contextWaitMs: 60_000,
        async *callModel(request: ModelRequest): AsyncGenerator<Json> {
          requests.push(request);
          yield { event: "message.completed", messageId: "m", text: "ok" };
        },
      },
    });
    harness.handle({
      type: "session.start",
      config: { sessionId: "s1", toolExecution: "webview", sessionToken: "t", systemRoot: system, projectRoot: project },
    });
    harness.handle({ type: "turn.send", sessionId: "s1", runId: "r1", prompt: "/kiv:kiv-dock\nadd a button", images: [{ mimeType: "image/png", data: "QQ==" }] });
    const invoke = events.find((e) => e.type === "tool.invoke")!;
    expect(invoke.payload).toMatchObject({ requestId: "context-r1", toolName: "kiv_hook_context" });
    harness.handle({ type: "tool.result", sessionId: "s1", requestId: "context-r1", output: { context: "<kiv_turn_context/>" } });
    await harness.idle();
    expect(requests[0].body.input).toEqual([
      {
        type: "message",
        role: "user",
        content: [
          { type: "input_text", text: "/kiv:kiv-dock\nadd a button" },
          { type: "input_text", text: "<kiv_turn_context/>" },
          { type: "input_image", image_url: "data:image/png;base64,QQ==" },
        ],
      },
    ]);
    expect(requests[0].body.instructions).toBe(
      'You are Kiv.\n\nProject notes.\n\n## Installed Skills\nLoad a matching Skill with the Skill tool before you follow it:\n- kiv:kiv-dock\n\n<skill name="kiv-dock">\nDock skill body\n</skill>',
    );
  });
});
