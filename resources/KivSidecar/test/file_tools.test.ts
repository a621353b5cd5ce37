import { spawn, execFileSync, type ChildProcess } from "node:child_process";
import { appendFileSync, chmodSync, existsSync, linkSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { BASH_OUTPUT_LIMIT, commandEnvironment, runBash } from "../src/bash_tool.js";
import { FileRecords, runFileTool } from "../src/file_tools.js";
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
  symlinkSync(join(outside, "planted.txt"), join(project, "dangling.txt"));
  symlinkSync(join(outside, "later"), join(project, "dangling-folder"));
  symlinkSync(join(project, "notes.txt"), join(project, "inner-link.txt"));
  linkSync(join(outside, "secret.txt"), join(project, "hard.txt"));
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
    // Links are not followed, wherever they point, and a file with a second name is not written.
    ["Read", "inner-link.txt", "PATH_NOT_ALLOWED"],
    ["Write", "dangling.txt", "PATH_NOT_ALLOWED"],
    ["Write", "dangling-folder/new.txt", "PATH_NOT_ALLOWED"],
    ["Edit", "secret-link.txt", "PATH_NOT_ALLOWED"],
    ["Write", "hard.txt", "PATH_NOT_ALLOWED"],
    ["Edit", "hard.txt", "PATH_NOT_ALLOWED"],
    ["Read", "notes.txt/x", "FILE_NOT_FOUND"],
    ["Read", ".", "INVALID_ARGUMENT"],
  ] as const)("%s %s → %s", async (tool, path, expected) => {
    const output = await runFileTool(tool, { file_path: path, content: "x", old_string: "secret", new_string: "changed" }, t.roots);
    expect(code(output)).toBe(expected);
    if (expected === "PATH_NOT_ALLOWED") {
      const outside = path.startsWith("/") || path.includes("..");
      expect((output as JsonObject).error).toMatchObject(
        outside ? { message: "outside the allowed folders", hint: expect.stringContaining(t.project) } : { message: expect.stringMatching(/link/) },
      );
    }
  });

  it("writes nothing outside and without roots refuses everything", async () => {
    const { outside, project, roots } = tree();
    for (const path of ["escape/planted.txt", "dangling.txt", "dangling-folder/new.txt", "hard.txt"]) {
      await runFileTool("Write", { file_path: path, content: "x" }, roots);
      await runFileTool("Edit", { file_path: path, old_string: "secret", new_string: "changed" }, roots);
    }
    expect(readdirSync(outside)).toEqual(["secret.txt"]);
    expect(readFileSync(join(outside, "secret.txt"), "utf8")).toBe("secret");
    expect(readdirSync(project).filter((name) => name.startsWith("."))).toEqual([]);
    expect(code(await runFileTool("Read", { file_path: "/etc/hostname" }, sessionRoots({})))).toBe("PATH_NOT_ALLOWED");
  });

  it("answers a pipe with an error at once instead of waiting for its writer", async () => {
    const { project, roots } = tree();
    const fifo = join(project, "pipe.txt");
    execFileSync("mkfifo", [fifo]);
    // A writer ready to hand over a text, so that a read that opened the pipe would not hang.
    const writer = spawn("sh", ["-c", `printf leaked > '${fifo}'`], { stdio: "ignore" });
    try {
      const outputs = await Promise.all([runFileTool("Read", { file_path: "pipe.txt" }, roots), runFileTool("Read", { file_path: "notes.txt" }, roots)]);
      expect(outputs.map(code)).toEqual(["NOT_A_REGULAR_FILE", "ok"]);
      expect(code(await runFileTool("Write", { file_path: "pipe.txt", content: "x" }, roots))).toBe("NOT_A_REGULAR_FILE");
    } finally {
      writer.kill();
    }
  });
});

// Runs a program beside the test. It says "go" when it starts its work, and its exit is the
// settled state the test waits on.
function childProgram(command: string, args: string[], stdin: "ignore" | "pipe" = "ignore"): { child: ChildProcess; started: Promise<void>; exited: Promise<void> } {
  const child = spawn(command, args, { stdio: [stdin, "pipe", "inherit"] });
  const started = new Promise<void>((resolve) => child.stdout!.once("data", () => resolve()));
  const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
  return { child, started, exited };
}


describe("file tools against a folder changing under them", () => {
  it("never reads or writes through a folder swapped for a link while they run", async () => {
    const { project, outside, roots } = tree();
    mkdirSync(join(project, "swap"));
    writeFileSync(join(project, "swap", "f.txt"), "inside");
    symlinkSync(outside, join(project, "other"));
    writeFileSync(join(outside, "f.txt"), "secret");
    // "swap" is the real folder and the link to the outside by turns, exchanged in one step.
    const swapper = childProgram("python3", [
      "-c",
      `import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
swap, other = (os.path.join(sys.argv[1], name).encode() for name in ("swap", "other"))
print("go", flush=True)
while libc.renameat2(-100, swap, -100, other, 2) == 0: pass
sys.exit("renameat2: " + os.strerror(ctypes.get_errno()))`,
      project,
    ]);
    const answers = new Map<string, number>();
    await swapper.started;
    try {
      for (let i = 0; i < 1000; i++) {
        const read = (await runFileTool("Read", { file_path: "swap/f.txt" }, roots)) as JsonObject;
        const content = read.ok ? String((read.data as JsonObject).content) : String(code(read));
        answers.set(content, (answers.get(content) ?? 0) + 1);
        await runFileTool("Write", { file_path: `swap/w${i}.txt`, content: "w" }, roots);
        await runFileTool("Edit", { file_path: "swap/f.txt", old_string: "secret", new_string: "changed" }, roots);
      }
    } finally {
      swapper.child.kill();
      await swapper.exited;
    }
    expect([...answers.keys()].filter((answer) => answer.includes("secret"))).toEqual([]);
    expect(swapper.child.signalCode).toBe("SIGTERM"); // still swapping when it was stopped
    expect(readdirSync(outside).sort()).toEqual(["f.txt", "secret.txt"]);
    expect(readFileSync(join(outside, "f.txt"), "utf8")).toBe("secret");
  }, 30_000);

  it("keeps lines appended by another program while edits run, or refuses the edit", async () => {
    const { project, roots } = tree();
    const log = join(project, "log.txt");
    writeFileSync(log, "head 0\n");
    // Each byte the test sends makes the appender add 20 lines while an edit is under way.
    const appender = childProgram(
      process.execPath,
      [
        "-e",
        `const fs = require("fs"); let n = 0; process.stdout.write("go\\n");
         process.stdin.on("data", (bytes) => { for (const _ of bytes) for (let i = 0; i < 20; i++) fs.appendFileSync(process.argv[1], "line " + n++ + "\\n"); });`,
        log,
      ],
      "pipe",
    );
    await appender.started;
    const rounds = 300;
    let sent = 0;
    let edits = 0;
    const refusals = new Set<string>();
    for (let i = 0; i < rounds; i++) {
      // Half the edits follow a read of this session, half stand on the edit's own read.
      const records = new FileRecords();
      if (i % 2 === 0) await runFileTool("Read", { file_path: "log.txt" }, roots, records);
      const edit = runFileTool("Edit", { file_path: "log.txt", old_string: `head ${edits}\n`, new_string: `head ${edits + 1}\n` }, roots, records);
      // Every third edit runs without new lines sent, so that some go through.
      if (i % 3 !== 2) {
        appender.child.stdin!.write("x");
        sent += 1;
      }
      const answer = await edit;
      if (code(answer) === "ok") edits += 1;
      else refusals.add(String(code(answer)));
    }
    appender.child.stdin!.end();
    await appender.exited;
    const lines = readFileSync(log, "utf8").split("\n").filter((line) => line !== "");
    expect([...refusals]).toEqual(refusals.size > 0 ? ["FILE_CHANGED"] : []);
    expect(lines[0]).toBe(`head ${edits}`);
    expect(lines.slice(1).sort()).toEqual(Array.from({ length: sent * 20 }, (_, i) => `line ${i}`).sort());
  }, 30_000);
});

describe("Write and Edit against what was read", () => {
  it.each([
    ["Write", { content: "one\ntwo\n" }],
    ["Edit", { old_string: "one", new_string: "uno" }],
  ] as const)("%s refuses a file changed since the session read it, and goes on after a new read", async (tool, args) => {
    const { project, roots } = tree();
    const records = new FileRecords();
    const path = join(project, "notes.txt");
    await runFileTool("Read", { file_path: "notes.txt" }, roots, records);
    appendFileSync(path, "five\n");
    expect(await runFileTool(tool, { file_path: "notes.txt", ...args }, roots, records)).toMatchObject({ ok: false, error: { code: "FILE_CHANGED" } });
    expect(readFileSync(path, "utf8")).toBe("one\ntwo\nthree\nfour\nfive\n");
    await runFileTool("Read", { file_path: "notes.txt" }, roots, records);
    expect(code(await runFileTool(tool, { file_path: "notes.txt", ...args }, roots, records))).toBe("ok");
    // Its own change does not count against the next one.
    expect(code(await runFileTool("Edit", { file_path: "notes.txt", old_string: "two", new_string: "dos" }, roots, records))).toBe("ok");
  });

  it("replaces the file whole, keeping its permissions and leaving no temporary file", async () => {
    const { project, roots } = tree();
    const path = join(project, "tool.sh");
    writeFileSync(path, "echo one\n");
    chmodSync(path, 0o750);
    const before = statSync(path).ino;
    expect(code(await runFileTool("Edit", { file_path: "tool.sh", old_string: "one", new_string: "two" }, roots))).toBe("ok");
    expect(code(await runFileTool("Write", { file_path: "deep/new/file.txt", content: "made" }, roots))).toBe("ok");
    expect(statSync(path).ino).not.toBe(before);
    expect(statSync(path).mode & 0o777).toBe(0o750);
    expect(readFileSync(path, "utf8")).toBe("echo two\n");
    expect(readFileSync(join(project, "deep/new/file.txt"), "utf8")).toBe("made");
    expect(readdirSync(project).filter((name) => name.startsWith(".")).concat(readdirSync(join(project, "deep/new")).filter((n) => n !== "file.txt"))).toEqual([]);
    expect(existsSync(join(project, "deep"))).toBe(true);
  });
});

describe("Read, Write and Edit", () => {
  it("reads numbered lines in a range and an image as an image", async () => {
    const { roots, project } = tree();
    const read = (await runFileTool("Read", { file_path: "notes.txt", offset: 2, limit: 2 }, roots)) as JsonObject;
    expect(read.data).toMatchObject({ content: "     2\ttwo\n     3\tthree", totalLines: 4 });
    writeFileSync(join(project, "dot.png"), Buffer.from([0x89, 0x50]));
    expect(((await runFileTool("Read", { file_path: "dot.png" }, roots)) as JsonObject).data).toMatchObject({ image: "data:image/png;base64,iVA=" });
  });

  it("replaces one exact match, refuses an ambiguous or missing one, and replaces all on request", async () => {
    const { roots, project } = tree();
    writeFileSync(join(project, "a.txt"), "red red blue");
    expect(code(await runFileTool("Edit", { file_path: "a.txt", old_string: "red", new_string: "green" }, roots))).toBe("INVALID_ARGUMENT");
    expect(code(await runFileTool("Edit", { file_path: "a.txt", old_string: "pink", new_string: "green" }, roots))).toBe("INVALID_ARGUMENT");
    expect(code(await runFileTool("Edit", { file_path: "a.txt", old_string: "blue", new_string: "$& gold" }, roots))).toBe("ok");
    expect(readFileSync(join(project, "a.txt"), "utf8")).toBe("red red $& gold");
    expect(await runFileTool("Edit", { file_path: "a.txt", old_string: "red", new_string: "green", replace_all: true }, roots)).toMatchObject({ data: { replacements: 2 } });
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
