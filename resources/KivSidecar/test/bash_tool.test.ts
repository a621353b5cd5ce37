import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { runBash, type BashOptions } from "../src/bash_tool.js";
import type { JsonObject } from "../src/json.js";

// A tree under one temporary folder, every part of it readable to the command (the whole tree
// is a read root), with Kiv's data folder and the bridge folder where the environment says.
function world() {
  const root = mkdtempSync(join(tmpdir(), "kiv-bash-"));
  const project = join(root, "project");
  const outside = join(root, "outside");
  const data = join(root, "data");
  const auth = join(data, "app.velmor.kiv", "auth");
  const workspace = join(data, "app.velmor.kiv", "workspace-files");
  const bridge = join(root, "bridge");
  for (const dir of [project, outside, auth, workspace, bridge]) mkdirSync(dir, { recursive: true });
  writeFileSync(join(outside, "kept.txt"), "kept");
  writeFileSync(join(auth, "kiv-session.json"), JSON.stringify({ refreshToken: "refresh-marker-3317" }));
  writeFileSync(join(bridge, "runtime-bridge.json"), JSON.stringify({ token: "bridge-marker-8842" }));
  return { root, project, outside, data, workspace, bridge };
}

const w = world();
const saved = { XDG_DATA_HOME: process.env.XDG_DATA_HOME, KIV_AE_BRIDGE_DIR: process.env.KIV_AE_BRIDGE_DIR };
process.env.XDG_DATA_HOME = w.data;
process.env.KIV_AE_BRIDGE_DIR = w.bridge;
// A process of the same user outside the box, started with a secret in its environment (as
// this script and the desktop are): /proc shows a process's starting environment.
const neighbour = spawn("sleep", ["60"], { env: { PATH: process.env.PATH, SOME_API_KEY: "env-marker-5521" }, stdio: "ignore" });
afterAll(() => {
  neighbour.kill("SIGKILL");
  for (const [name, value] of Object.entries(saved)) {
    if (value === undefined) delete process.env[name];
    else process.env[name] = value;
  }
});

const options = (extra: Partial<BashOptions> = {}): BashOptions => ({
  cwd: w.project,
  secrets: [],
  signal: new AbortController().signal,
  readRoots: [w.root],
  writeRoots: [w.project],
  ...extra,
});

const printed = (output: unknown) => {
  const data = (output as JsonObject).data as JsonObject | undefined;
  return `${data?.stdout ?? ""}${data?.stderr ?? ""}`;
};

// The processes whose command line holds `marker`.
function processesWith(marker: string): number[] {
  const found: number[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/cmdline`, "utf8").includes(marker)) found.push(Number(entry));
    } catch {
      // ended while read
    }
  }
  return found;
}

async function settled(test: () => boolean, limitMs: number): Promise<boolean> {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    if (test()) return true;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return test();
}

describe("Bash in its sandbox", () => {
  it.each([
    ["another process's environment through /proc", "grep -a -h -o 'SOME_API_KEY=[[:alnum:]-]*' /proc/$PPID/environ /proc/[0-9]*/environ", "env-marker-5521"],
    ["the script's descriptors", "ls -l /proc/$PPID/fd | grep -o 'anon_inode:.*'", "anon_inode:[eventpoll]"],
    ["the stored sign-in session", 'cat "$XDG_DATA_HOME/app.velmor.kiv/auth/kiv-session.json"', "refresh-marker-3317"],
    ["the runtime's bridge record", 'cat "$KIV_AE_BRIDGE_DIR/runtime-bridge.json"', "bridge-marker-8842"],
  ])("cannot read %s", async (_name, command, marker) => {
    const output = await runBash({ command }, options());
    expect(printed(output)).not.toContain(marker);
  });

  it("writes only inside its write roots, has its own /tmp and only its three standard streams", async () => {
    const command = [
      `echo forged > ${w.outside}/kept.txt`,
      `echo made > ${w.outside}/new.txt`,
      "echo inside > inside.txt",
      `echo workspace > ${w.workspace}/note.txt`,
      `echo scratch > /tmp/scratch-${process.pid}.txt && cat /tmp/scratch-${process.pid}.txt`,
      "ls /proc/$$/fd | tr '\\n' ' '",
    ].join("; ");
    const output = (await runBash({ command }, options({ writeRoots: [w.project, w.workspace] }))) as JsonObject;
    expect(readFileSync(join(w.outside, "kept.txt"), "utf8")).toBe("kept");
    expect(existsSync(join(w.outside, "new.txt"))).toBe(false);
    expect(printed(output)).toContain("Read-only file system");
    // A write root inside a hidden folder stays writable; the folder around it stays hidden.
    expect(readFileSync(join(w.project, "inside.txt"), "utf8")).toBe("inside\n");
    expect(readFileSync(join(w.workspace, "note.txt"), "utf8")).toBe("workspace\n");
    expect(existsSync(join(tmpdir(), `scratch-${process.pid}.txt`))).toBe(false);
    expect((output.data as JsonObject).stdout).toBe("scratch\n0 1 2 ");
  });

  it("ends the whole box at the time-out and answers at once", { timeout: 20_000 }, async () => {
    const held = `7.${process.pid}1`;
    const loose = `7.${process.pid}2`;
    const command = `setsid sleep ${held} & setsid sleep ${loose} >/dev/null 2>&1 & echo started; wait`;
    const began = Date.now();
    const output = await runBash({ command, timeout: 300 }, options());
    const took = Date.now() - began;
    expect(output).toMatchObject({ ok: false, error: { code: "COMMAND_TIMEOUT" }, data: { timedOut: true, stdout: "started\n" } });
    // The sleepers hold their output for 7 s: an answer well before that did not wait for them.
    expect(took).toBeLessThan(5_000);
    // Both sleepers left the process group; they die with the box all the same.
    expect(await settled(() => processesWith(held).length + processesWith(loose).length === 0, 3_000)).toBe(true);
  });

  it.each([
    ["a missing program", () => "/nonexistent/bwrap", "not installed"],
    [
      "refused namespaces",
      () => {
        const program = join(w.root, "refusing-bwrap");
        writeFileSync(program, "#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\nexit 1\n");
        chmodSync(program, 0o755);
        return program;
      },
      "No permissions to create new namespace",
    ],
  ])("runs nothing where the sandbox cannot start: %s", async (_name, program, reason) => {
    const marker = join(w.project, `ran-${reason.length}`);
    const output = (await runBash({ command: `touch ${marker}` }, options({ sandboxProgram: program() }))) as JsonObject;
    expect(output).toMatchObject({ ok: false, error: { code: "SANDBOX_UNAVAILABLE" }, execution: { outcome: "not_started" } });
    expect(String((output.error as JsonObject).message)).toContain(reason);
    expect(existsSync(marker)).toBe(false);
  });
});
