// The agent's shell: one command in the project folder, run inside the command sandbox
// (sandbox.ts) with write access to the write roots only, ended with everything it started
// at its time-out or when the turn is cancelled, its output capped, and its environment
// without the session's token or any variable that looks like a secret. Where the sandbox
// cannot start, nothing runs.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { nonNegativeInteger, text, type Json, type JsonObject } from "./json.js";
import { hiddenFolders, SANDBOX_PROGRAM, sandboxArguments, sandboxUnavailable } from "./sandbox.js";
import { failedOutput } from "./targets.js";

export const DEFAULT_BASH_TIMEOUT_MS = 120_000;
export const MAX_BASH_TIMEOUT_MS = 600_000;
export const BASH_OUTPUT_LIMIT = 30_000;
const SECRET_NAME = /TOKEN|SECRET|PASSWORD|PASSWD|API_?KEY|AUTH|COOKIE|CREDENTIAL|PRIVATE/i;

export function commandEnvironment(source: NodeJS.ProcessEnv, secrets: string[]): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = {};
  const live = secrets.filter((secret) => secret.trim().length >= 4);
  for (const [name, value] of Object.entries(source)) {
    if (value === undefined || SECRET_NAME.test(name)) continue;
    if (live.some((secret) => value.includes(secret))) continue;
    env[name] = value;
  }
  return env;
}

// Run first inside the box: closes every descriptor above the standard three, then runs the
// command in a fresh shell ($0 is the shell, $1 the command).
const CLOSE_INHERITED = 'for fd in /proc/$$/fd/*; do fd=${fd##*/}; case $fd in 0|1|2) ;; *) eval "exec $fd>&-" 2>/dev/null ;; esac; done; exec "$0" -c "$1"';

class CappedOutput {
  text = "";
  cut = false;
  add(piece: string): void {
    const room = BASH_OUTPUT_LIMIT - this.text.length;
    if (piece.length > room) this.cut = true;
    if (room > 0) this.text += piece.slice(0, room);
  }
}

export interface BashOptions {
  cwd: string;
  secrets: string[];
  signal: AbortSignal;
  // Where the command may write; the working folder when not given.
  writeRoots?: string[];
  // Bound read-only again over the private /tmp and over hidden folders.
  readRoots?: string[];
  // The folders the command must not see; Kiv's own when not given.
  hidden?: string[];
  // The sandbox program; bubblewrap from the PATH when not given.
  sandboxProgram?: string;
}

const sandboxMissingOutput = (reason: string) =>
  failedOutput(
    "Bash",
    {
      code: "SANDBOX_UNAVAILABLE",
      message: `The command sandbox cannot start on this computer (${reason}), so the command was not run.`,
      hint: "Do this step with the other tools; Bash needs bubblewrap (bwrap) with user namespaces allowed.",
      classification: "fatal",
    },
    "not_started",
  );

export async function runBash(args: JsonObject, options: BashOptions): Promise<Json> {
  const command = text(args, "command");
  if (!command || command.trim() === "") {
    return failedOutput("Bash", { code: "INVALID_ARGUMENT", message: "command must be non-empty text.", hint: "Call Bash with a command.", classification: "recoverable" }, "not_started");
  }
  const timeoutMs = Math.min(MAX_BASH_TIMEOUT_MS, Math.max(1, nonNegativeInteger(args.timeout) ?? DEFAULT_BASH_TIMEOUT_MS));
  const program = options.sandboxProgram ?? SANDBOX_PROGRAM;
  const unavailable = await sandboxUnavailable(program);
  if (unavailable !== undefined) return sandboxMissingOutput(unavailable);
  if (options.signal.aborted) throw options.signal.reason;
  const shell = existsSync("/bin/bash") ? "/bin/bash" : "/bin/sh";
  const box = sandboxArguments({
    cwd: options.cwd,
    readRoots: options.readRoots ?? [],
    writeRoots: options.writeRoots ?? [options.cwd],
    hidden: options.hidden ?? hiddenFolders(process.env),
  });
  return new Promise((resolve) => {
    // Pipes for the three standard streams and nothing else: no descriptor of this script
    // reaches the box (and one this script inherited without close-on-exec is closed inside). Its own process group, so one signal ends bubblewrap, and with it
    // (--die-with-parent, the namespace's first process gone) everything inside.
    const child = spawn(program, [...box, shell, "-c", CLOSE_INHERITED, shell, command], {
      env: { ...commandEnvironment(process.env, options.secrets), TMPDIR: "/tmp" },
      stdio: ["ignore", "pipe", "pipe"],
      detached: true,
    });
    const stdout = new CappedOutput();
    const stderr = new CappedOutput();
    let timedOut = false;
    let settled = false;
    const stop = () => {
      try {
        if (child.pid !== undefined) process.kill(-child.pid, "SIGKILL");
      } catch {
        // already gone
      }
      child.kill("SIGKILL");
    };
    const finish = (exitCode: number | null, error?: Error) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      options.signal.removeEventListener("abort", cancel);
      const data = { exitCode, stdout: stdout.text, stderr: stderr.text, truncated: stdout.cut || stderr.cut, timedOut };
      if (error || timedOut || exitCode !== 0) {
        const message = error ? error.message : timedOut ? `The command did not finish within ${timeoutMs} ms and was stopped.` : `The command exited with code ${exitCode}.`;
        resolve({ ...failedOutput("Bash", { code: timedOut ? "COMMAND_TIMEOUT" : "COMMAND_FAILED", message, hint: "Read stderr, fix the command and run it again.", classification: "recoverable" }, "unknown"), data });
      } else {
        resolve({ ok: true, toolName: "Bash", data });
      }
    };
    // The answer does not wait for the output pipes to close: the box is ended and the call
    // answers with what it printed so far.
    const timer = setTimeout(() => {
      timedOut = true;
      stop();
      finish(null);
    }, timeoutMs);
    const cancel = () => {
      stop();
      finish(null);
    };
    options.signal.addEventListener("abort", cancel, { once: true });
    child.stdout.setEncoding("utf8").on("data", (piece: string) => stdout.add(piece));
    child.stderr.setEncoding("utf8").on("data", (piece: string) => stderr.add(piece));
    child.on("error", (error) => finish(null, error));
    child.on("close", (code) => finish(code));
  });
}
