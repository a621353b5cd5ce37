// Where the agent's file tools may reach: reads only inside the session's read roots, writes
// only inside its write roots, both judged on the real path after every link is resolved, so
// neither ".." nor a link out of a root escapes it. Relative paths start in the project folder.
import { existsSync, realpathSync } from "node:fs";
import { basename, dirname, isAbsolute, join, relative, resolve, sep } from "node:path";
import { failedOutput } from "./targets.js";

export interface PathRoots {
  base: string; // the project folder, where relative paths start
  read: string[];
  write: string[];
}

export class PathRefused extends Error {
  constructor(readonly output: ReturnType<typeof failedOutput>) {
    super("outside the allowed folders");
  }
}

export const outsideRootsOutput = (toolName: string, roots: string[]) =>
  failedOutput(
    toolName,
    {
      code: "PATH_NOT_ALLOWED",
      message: "outside the allowed folders",
      hint: roots.length > 0 ? `Use a path inside one of: ${roots.join(", ")}` : "No folder is open to this tool in this session.",
      classification: "recoverable",
    },
    "not_started",
  );

// The real path of `path`, or of its nearest existing ancestor with the rest appended (a file
// about to be written does not exist yet).
function realPathOf(path: string): string {
  let head = path;
  const rest: string[] = [];
  while (!existsSync(head)) {
    const parent = dirname(head);
    if (parent === head) break;
    rest.unshift(basename(head));
    head = parent;
  }
  let real: string;
  try {
    real = realpathSync.native(head);
  } catch {
    real = head;
  }
  return rest.length > 0 ? join(real, ...rest) : real;
}

function inside(path: string, root: string): boolean {
  const rel = relative(root, path);
  return rel === "" || (!rel.startsWith(`..${sep}`) && rel !== ".." && !isAbsolute(rel));
}

// The real path the tool may use, or a PathRefused carrying the tool's error.
export function allowedPath(toolName: string, requested: string, roots: PathRoots, mode: "read" | "write"): string {
  const list = mode === "read" ? roots.read : roots.write;
  if (typeof requested !== "string" || requested.trim() === "" || requested.includes("\0")) {
    throw new PathRefused(outsideRootsOutput(toolName, list));
  }
  const lexical = isAbsolute(requested) ? resolve(requested) : resolve(roots.base || list[0] || "/", requested);
  const real = realPathOf(lexical);
  if (!list.some((root) => root.trim() !== "" && inside(real, realPathOf(resolve(root))))) {
    throw new PathRefused(outsideRootsOutput(toolName, list));
  }
  return real;
}

function textList(value: unknown): string[] | undefined {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === "string" && item.trim() !== "") : undefined;
}

// The roots of a session: the lists the desktop gave, else the project folder (and the Kiv
// folder for reads). What may be written may also be read.
export function sessionRoots(config: Record<string, unknown>): PathRoots {
  const project = typeof config.projectRoot === "string" ? config.projectRoot : "";
  const system = typeof config.systemRoot === "string" ? config.systemRoot : "";
  const write = textList(config.writeRoots) ?? [project].filter((root) => root !== "");
  const read = textList(config.readRoots) ?? [project, system].filter((root) => root !== "");
  for (const root of write) if (!read.includes(root)) read.push(root);
  return { base: project, read, write };
}
