// The agent's shell: one command in the project folder, ended (with its whole process group)
// at its time-out or when the turn is cancelled, its output capped, and its environment
// without the session's token or any variable that looks like a secret.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { nonNegativeInteger, text, type Json, type JsonObject } from "./json.js";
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
}

export function runBash(args: JsonObject, options: BashOptions): Promise<Json> {
  const command = text(args, "command");
  if (!command || command.trim() === "") {
    return Promise.resolve(
      failedOutput("Bash", { code: "INVALID_ARGUMENT", message: "command must be non-empty text.", hint: "Call Bash with a command.", classification: "recoverable" }, "not_started"),
    );
  }
  const timeoutMs = Math.min(MAX_BASH_TIMEOUT_MS, Math.max(1, nonNegativeInteger(args.timeout) ?? DEFAULT_BASH_TIMEOUT_MS));
  const shell = process.platform === "win32" ? "cmd.exe" : existsSync("/bin/bash") ? "/bin/bash" : "/bin/sh";
  const shellArgs = process.platform === "win32" ? ["/d", "/s", "/c", command] : ["-c", command];
  return new Promise((resolve) => {
    const child = spawn(shell, shellArgs, {
      cwd: existsSync(options.cwd) ? options.cwd : undefined,
      env: commandEnvironment(process.env, options.secrets),
      stdio: ["ignore", "pipe", "pipe"],
      detached: process.platform !== "win32",
    });
    const stdout = new CappedOutput();
    const stderr = new CappedOutput();
    let timedOut = false;
    const stop = () => {
      try {
        if (child.pid !== undefined && process.platform !== "win32") process.kill(-child.pid, "SIGKILL");
        else child.kill("SIGKILL");
      } catch {
        // already gone
      }
    };
    const timer = setTimeout(() => {
      timedOut = true;
      stop();
    }, timeoutMs);
    options.signal.addEventListener("abort", stop, { once: true });
    child.stdout.setEncoding("utf8").on("data", (piece: string) => stdout.add(piece));
    child.stderr.setEncoding("utf8").on("data", (piece: string) => stderr.add(piece));
    const finish = (exitCode: number | null, error?: Error) => {
      clearTimeout(timer);
      options.signal.removeEventListener("abort", stop);
      const data = { exitCode, stdout: stdout.text, stderr: stderr.text, truncated: stdout.cut || stderr.cut, timedOut };
      if (error || timedOut || exitCode !== 0) {
        const message = error ? error.message : timedOut ? `The command did not finish within ${timeoutMs} ms and was stopped.` : `The command exited with code ${exitCode}.`;
        resolve({ ...failedOutput("Bash", { code: timedOut ? "COMMAND_TIMEOUT" : "COMMAND_FAILED", message, hint: "Read stderr, fix the command and run it again.", classification: "recoverable" }, "unknown"), data });
      } else {
        resolve({ ok: true, toolName: "Bash", data });
      }
    };
    child.on("error", (error) => finish(null, error));
    child.on("close", (code) => finish(code));
  });
}
