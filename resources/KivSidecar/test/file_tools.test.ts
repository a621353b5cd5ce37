import { mkdirSync, mkdtempSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { BASH_OUTPUT_LIMIT, commandEnvironment, runBash } from "../src/bash_tool.js";
import { runFileTool } from "../src/file_tools.js";
import type { JsonObject } from "../src/json.js";
import { sessionRoots } from "../src/path_policy.js";

function tree() {
  const root = mkdtempSync(join(tmpdir(), "kiv-files-"));
  const project = join(root, "project");
  const system = join(root, "system");
  const outside = join(root, "outside");
  for (const dir of [project, system, outside]) mkdirSync(dir);
  writeFileSync(join(project, "notes.txt"), "one\ntwo\nthree\nfour\n");
  writeFileSync(join(system, "shared.txt"), "shared");
  writeFileSync(join(outside, "secret.txt"), "secret");
  symlinkSync(outside, join(project, "escape"));
  symlinkSync(join(outside, "secret.txt"), join(project, "secret-link.txt"));
  const roots = sessionRoots({ projectRoot: project, readRoots: [project, system], writeRoots: [project] });
  return { project, system, outside, roots };
}

const code = (output: unknown) => ((output as JsonObject).error as JsonObject | undefined)?.code ?? "ok";

describe("the path policy of the file tools", () => {
  const t = tree();
  it.each([
    ["Read", "notes.txt", "ok"],
    ["Read", join(t.system, "shared.txt"), "ok"],
    ["Read", "../outside/secret.txt", "PATH_NOT_ALLOWED"],
    ["Read", "escape/secret.txt", "PATH_NOT_ALLOWED"],
    ["Read", "secret-link.txt", "PATH_NOT_ALLOWED"],
    ["Read", join(t.outside, "secret.txt"), "PATH_NOT_ALLOWED"],
    ["Read", "/etc/hostname", "PATH_NOT_ALLOWED"],
    ["Write", "made/new.txt", "ok"],
    ["Write", join(t.system, "shared.txt"), "PATH_NOT_ALLOWED"],
    ["Write", "escape/planted.txt", "PATH_NOT_ALLOWED"],
    ["Write", "made/../../outside/x.txt", "PATH_NOT_ALLOWED"],
  ] as const)("%s %s → %s", (tool, path, expected) => {
    const output = runFileTool(tool, { file_path: path, content: "x" }, t.roots);
    expect(code(output)).toBe(expected);
    if (expected === "PATH_NOT_ALLOWED") {
      expect((output as JsonObject).error).toMatchObject({ message: "outside the allowed folders", hint: expect.stringContaining(t.project) });
    }
  });

  it("writes nothing outside and without roots refuses everything", () => {
    const { outside, project } = tree();
    runFileTool("Write", { file_path: "escape/planted.txt", content: "x" }, sessionRoots({ projectRoot: project, writeRoots: [project] }));
    expect(() => readFileSync(join(outside, "planted.txt"))).toThrow();
    expect(code(runFileTool("Read", { file_path: "/etc/hostname" }, sessionRoots({})))).toBe("PATH_NOT_ALLOWED");
  });
});

describe("Read, Write and Edit", () => {
  it("reads numbered lines in a range and an image as an image", () => {
    const { roots, project } = tree();
    const read = runFileTool("Read", { file_path: "notes.txt", offset: 2, limit: 2 }, roots) as JsonObject;
    expect(read.data).toMatchObject({ content: "     2\ttwo\n     3\tthree", totalLines: 4 });
    writeFileSync(join(project, "dot.png"), Buffer.from([0x89, 0x50]));
    expect((runFileTool("Read", { file_path: "dot.png" }, roots) as JsonObject).data).toMatchObject({ image: "data:image/png;base64,iVA=" });
  });

  it("replaces one exact match, refuses an ambiguous or missing one, and replaces all on request", () => {
    const { roots, project } = tree();
    writeFileSync(join(project, "a.txt"), "red red blue");
    expect(code(runFileTool("Edit", { file_path: "a.txt", old_string: "red", new_string: "green" }, roots))).toBe("INVALID_ARGUMENT");
    expect(code(runFileTool("Edit", { file_path: "a.txt", old_string: "pink", new_string: "green" }, roots))).toBe("INVALID_ARGUMENT");
    expect(code(runFileTool("Edit", { file_path: "a.txt", old_string: "blue", new_string: "$& gold" }, roots))).toBe("ok");
    expect(readFileSync(join(project, "a.txt"), "utf8")).toBe("red red $& gold");
    expect(runFileTool("Edit", { file_path: "a.txt", old_string: "red", new_string: "green", replace_all: true }, roots)).toMatchObject({ data: { replacements: 2 } });
    expect(readFileSync(join(project, "a.txt"), "utf8")).toBe("green green $& gold");
  });
});

describe("Bash", () => {
  const options = (cwd: string) => ({ cwd, secrets: ["tok-secret-123"], signal: new AbortController().signal });

  it("runs in the project folder without the session token or secret-looking variables", async () => {
    const { project } = tree();
    process.env.KIV_TEST_CARRIER = "Bearer tok-secret-123";
    process.env.SOME_API_KEY = "k";
    process.env.KIV_TEST_PLAIN = "plain";
    try {
      const output = (await runBash({ command: "pwd; env" }, options(project))) as JsonObject;
      const stdout = String((output.data as JsonObject).stdout);
      expect(output.ok).toBe(true);
      expect(stdout.split("\n")[0]).toBe(project);
      expect(stdout).toContain("KIV_TEST_PLAIN=plain");
      expect(stdout).not.toContain("tok-secret-123");
      expect(stdout).not.toContain("SOME_API_KEY");
    } finally {
      delete process.env.KIV_TEST_CARRIER;
      delete process.env.SOME_API_KEY;
      delete process.env.KIV_TEST_PLAIN;
    }
    expect(Object.keys(commandEnvironment({ SESSION_TOKEN: "x", PATH: "/bin" }, []))).toEqual(["PATH"]);
  });

  it("stops a command at its time-out, with its children, and caps the output", async () => {
    const { project } = tree();
    const slow = (await runBash({ command: "sleep 30 & sleep 30; echo never", timeout: 200 }, options(project))) as JsonObject;
    expect(slow).toMatchObject({ ok: false, error: { code: "COMMAND_TIMEOUT" }, data: { timedOut: true } });
    const loud = (await runBash({ command: "yes kiv | head -c 100000" }, options(project))) as JsonObject;
    expect(String((loud.data as JsonObject).stdout)).toHaveLength(BASH_OUTPUT_LIMIT);
    expect(loud.data).toMatchObject({ truncated: true, exitCode: 0 });
    expect(await runBash({ command: "exit 3" }, options(project))).toMatchObject({ ok: false, error: { code: "COMMAND_FAILED" }, data: { exitCode: 3 } });
  });
});
