// The box the agent's shell runs in (bubblewrap on Linux): a process namespace of its own, so
// no /proc entry of this script or of the desktop is visible and every process it starts dies
// with it; a fresh /dev and a private /tmp; the whole file system read-only except the write
// roots; and the folders holding the sign-in session, the runtime's bridge record and the
// user's session bus hidden under empty folders. The network stays as it is.
import { spawn } from "node:child_process";
import { realpathSync } from "node:fs";
import { resolve, sep } from "node:path";
import { bridgeDir } from "../../KivTools/ae-mcp-server/src/runtime/bridge_files.js";
import { appDataFolder } from "./skills.js";

export const SANDBOX_PROGRAM = "bwrap";

export interface SandboxLayout {
  cwd: string;
  readRoots: string[];
  writeRoots: string[];
  hidden: string[];
}

// The folders a command must not see: Kiv's data folder (the stored session, logs and
// conversations), the bridge folder and the per-user runtime folder (the session bus, through
// which the system keyring hands out the stored session, and the desktop's own sockets).
export function hiddenFolders(env: NodeJS.ProcessEnv): string[] {
  const runtime = env.XDG_RUNTIME_DIR?.trim() || (typeof process.getuid === "function" ? `/run/user/${process.getuid()}` : "");
  return [appDataFolder(env), bridgeDir(env), runtime].filter((folder) => folder !== "");
}

function realOrNone(path: string): string | undefined {
  try {
    return realpathSync.native(resolve(path));
  } catch {
    return undefined;
  }
}

const depth = (path: string) => path.split(sep).filter((part) => part !== "").length;

type Mount = { path: string; rank: number; args: (path: string) => string[] };

// bubblewrap's arguments before the command. Mounts apply in order, so they go shallow to deep:
// a write root inside the private /tmp or inside a hidden folder is bound over it, and a
// hidden folder inside a root hides over that root. At one path only the strongest mount is
// made: hidden beats writable beats readable. Read roots are bound again so one under /tmp
// stays visible.
export function sandboxArguments(layout: SandboxLayout): string[] {
  const mounts = new Map<string, Mount>([["/tmp", { path: "/tmp", rank: 2, args: (path) => ["--tmpfs", path] }]]);
  const add = (paths: string[], rank: number, args: Mount["args"]) => {
    for (const path of paths) {
      const real = path.trim() === "" ? undefined : realOrNone(path);
      if (real === undefined || real === "/") continue;
      if ((mounts.get(real)?.rank ?? -1) <= rank) mounts.set(real, { path: real, rank, args });
    }
  };
  add([...layout.readRoots, layout.cwd], 0, (path) => ["--ro-bind", path, path]);
  add(layout.writeRoots, 1, (path) => ["--bind", path, path]);
  add(layout.hidden, 2, (path) => ["--tmpfs", path]);
  const ordered = [...mounts.values()].sort((a, b) => depth(a.path) - depth(b.path));
  const cwd = realOrNone(layout.cwd) ?? "/";
  return [
    "--die-with-parent",
    "--new-session",
    "--unshare-pid",
    "--ro-bind", "/", "/",
    "--dev", "/dev",
    "--proc", "/proc",
    ...ordered.flatMap((mount) => mount.args(mount.path)),
    "--chdir", cwd,
    "--",
  ];
}

const probes = new Map<string, Promise<string | undefined>>();

// Whether the sandbox starts on this machine: undefined when it does, else why not (the
// program is missing, or the system refuses it namespaces). A success is remembered; after a
// failure the next call tries again.
export function sandboxUnavailable(program: string = SANDBOX_PROGRAM): Promise<string | undefined> {
  if (process.platform !== "linux") return Promise.resolve("the command sandbox needs Linux");
  const known = probes.get(program);
  if (known) return known;
  const probe = new Promise<string | undefined>((done) => {
    const child = spawn(program, ["--die-with-parent", "--unshare-pid", "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--", "true"], {
      stdio: ["ignore", "ignore", "pipe"],
      env: { PATH: process.env.PATH ?? "/usr/bin:/bin" },
    });
    let stderr = "";
    child.stderr.setEncoding("utf8").on("data", (piece: string) => (stderr += piece));
    child.on("error", (error: NodeJS.ErrnoException) => done(error.code === "ENOENT" ? `${program} is not installed` : error.message));
    child.on("close", (code) => done(code === 0 ? undefined : stderr.trim() || `${program} exited with code ${code}`));
  });
  probes.set(program, probe);
  void probe.then((reason) => {
    if (reason !== undefined && probes.get(program) === probe) probes.delete(program);
  });
  return probe;
}
