// Where the agent's file tools may reach: reads only inside the session's read roots, writes
// only inside its write roots. A path is placed beneath a root by its text alone (".." is
// taken away lexically) and then opened one part at a time from the root down without
// following any link, so neither ".." nor a link, nor a folder swapped for a link while the
// tool runs, leads out of the root. Relative paths start in the project folder.
import { closeSync, constants, existsSync, fstatSync, lstatSync, mkdirSync, openSync, read, readdirSync, readSync, realpathSync, statSync, type BigIntStats, type Dirent } from "node:fs";
import { isAbsolute, join, relative, resolve, sep } from "node:path";
import { promisify } from "node:util";
import { failedOutput } from "./targets.js";

export interface PathRoots {
  base: string; // the project folder, where relative paths start
  read: string[];
  write: string[];
}

export class PathRefused extends Error {
  constructor(readonly output: ReturnType<typeof failedOutput>) {
    super(String(output.error.message));
  }
}

const refusal = (toolName: string, code: string, message: string, hint: string) =>
  failedOutput(toolName, { code, message, hint, classification: "recoverable" }, "not_started");

export const outsideRootsOutput = (toolName: string, roots: string[]) =>
  refusal(
    toolName,
    "PATH_NOT_ALLOWED",
    "outside the allowed folders",
    roots.length > 0 ? `Use a path inside one of: ${roots.join(", ")}` : "No folder is open to this tool in this session.",
  );

export const linkedPathOutput = (toolName: string) =>
  refusal(toolName, "PATH_NOT_ALLOWED", "the path goes through a link, and links are not followed", "Use the path of the file itself, inside the allowed folders.");

export const notRegularOutput = (toolName: string) =>
  refusal(toolName, "NOT_A_REGULAR_FILE", "The path is not a regular file (a pipe, socket or device).", "Use the path of an ordinary file.");

export const folderOutput = (toolName: string) =>
  refusal(toolName, "INVALID_ARGUMENT", "The path is a folder, not a file.", "Give the path of a file inside the folder.");

export const missingOutput = (toolName: string) =>
  refusal(toolName, "FILE_NOT_FOUND", "The file or one of its folders does not exist.", "Check the path, or list the folder first.");

const O_DIRECTORY = constants.O_DIRECTORY ?? 0;
const O_NOFOLLOW = constants.O_NOFOLLOW ?? 0;
const O_NONBLOCK = constants.O_NONBLOCK ?? 0;

// On Linux a folder's open descriptor names it through /proc/self/fd, so a name is looked up
// inside the very folder that was checked, as openat would; elsewhere by the folder's path,
// each opened folder compared with what was checked before it.
const DESCRIPTOR_FOLDER = process.platform === "linux" && existsSync("/proc/self/fd") ? "/proc/self/fd" : undefined;
// Windows opens no folder as a file: there a folder is checked by its metadata alone and held
// as the descriptor -1.
const FOLDERS_OPEN = process.platform !== "win32";

// A folder beneath a root, held open. `path` is its real path, for answers and messages.
export interface Folder {
  fd: number;
  path: string;
}

export function closeFolder(folder: Folder): void {
  if (folder.fd >= 0) closeSync(folder.fd);
}

// A path placed beneath one of the roots: the root's real path and the parts below it.
export interface Placed {
  root: string;
  parts: string[];
  path: string;
}

export function entryOf(folder: Folder, name: string): string {
  return DESCRIPTOR_FOLDER && folder.fd >= 0 ? `${DESCRIPTOR_FOLDER}/${folder.fd}/${name}` : join(folder.path, name);
}

function realOrSame(path: string): string {
  try {
    return realpathSync.native(path);
  } catch {
    return path;
  }
}

// The parts of `path` below `root` by their text, or undefined when it is not below it.
export function partsBelow(path: string, root: string): string[] | undefined {
  const rel = relative(root, path);
  if (rel === "") return [];
  if (rel === ".." || rel.startsWith(`..${sep}`) || isAbsolute(rel)) return undefined;
  return rel.split(sep).filter((part) => part !== "");
}

// Which root `requested` lies beneath, judged on its text: the root may be named by the path
// it was given as or by its real path (the roots themselves are trusted, links and all).
export function placeBeneath(toolName: string, requested: string, roots: PathRoots, mode: "read" | "write"): Placed {
  const list = mode === "read" ? roots.read : roots.write;
  if (typeof requested !== "string" || requested.trim() === "" || requested.includes("\0")) {
    throw new PathRefused(outsideRootsOutput(toolName, list));
  }
  const lexical = isAbsolute(requested) ? resolve(requested) : resolve(roots.base || list[0] || "/", requested);
  for (const root of list) {
    if (root.trim() === "") continue;
    const given = resolve(root);
    const real = realOrSame(given);
    const parts = partsBelow(lexical, given) ?? partsBelow(lexical, real);
    if (parts) return { root: real, parts, path: join(real, ...parts) };
  }
  throw new PathRefused(outsideRootsOutput(toolName, list));
}

const errorCode = (error: unknown) => (error as NodeJS.ErrnoException | undefined)?.code;

function sameFile(a: BigIntStats, b: BigIntStats): boolean {
  return a.dev === b.dev && a.ino === b.ino;
}

// Opens `lookup` as a folder if it is one and no link: an lstat first, the open refusing a
// link at the last part, and the opened folder compared with the lstat.
function openFolderAt(toolName: string, lookup: string): number {
  let before: BigIntStats;
  try {
    before = lstatSync(lookup, { bigint: true });
  } catch (error) {
    if (errorCode(error) === "ENOENT" || errorCode(error) === "ENOTDIR") throw new PathRefused(missingOutput(toolName));
    throw error;
  }
  if (before.isSymbolicLink()) throw new PathRefused(linkedPathOutput(toolName));
  if (!before.isDirectory()) throw new PathRefused(missingOutput(toolName));
  if (!FOLDERS_OPEN) return -1;
  let fd: number;
  try {
    fd = openSync(lookup, constants.O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  } catch (error) {
    if (errorCode(error) === "ELOOP" || errorCode(error) === "ENOTDIR") throw new PathRefused(linkedPathOutput(toolName));
    if (errorCode(error) === "ENOENT") throw new PathRefused(missingOutput(toolName));
    throw error;
  }
  if (!sameFile(before, fstatSync(fd, { bigint: true }))) {
    closeSync(fd);
    throw new PathRefused(linkedPathOutput(toolName));
  }
  return fd;
}

export function openRootFolder(toolName: string, root: string): Folder {
  let fd = -1;
  try {
    if (!FOLDERS_OPEN && !statSync(root).isDirectory()) throw Object.assign(new Error("not a folder"), { code: "ENOTDIR" });
    if (FOLDERS_OPEN) fd = openSync(root, constants.O_RDONLY | O_DIRECTORY);
  } catch (error) {
    if (errorCode(error) === "ENOENT" || errorCode(error) === "ENOTDIR") throw new PathRefused(missingOutput(toolName));
    throw error;
  }
  return { fd, path: root };
}

// The folder `name` inside `folder`, opened without following a link; with `create` a
// missing folder is made first.
export function openFolderIn(toolName: string, folder: Folder, name: string, create = false): Folder {
  const lookup = entryOf(folder, name);
  if (create) {
    try {
      mkdirSync(lookup);
    } catch (error) {
      if (errorCode(error) !== "EEXIST") throw error;
    }
  }
  return { fd: openFolderAt(toolName, lookup), path: join(folder.path, name) };
}

// The folder `parts` below `root`, held open, each part opened inside the one before; with
// `create`, missing folders on the way are made. The caller closes it.
function openFolderPath(toolName: string, root: string, parts: string[], create: boolean): Folder {
  let folder = openRootFolder(toolName, root);
  try {
    for (const part of parts) {
      const next = openFolderIn(toolName, folder, part, create);
      closeFolder(folder);
      folder = next;
    }
  } catch (error) {
    closeFolder(folder);
    throw error;
  }
  return folder;
}

// The folder that holds the placed path's last part.
export function openParentOf(toolName: string, placed: Placed, create = false): Folder {
  return openFolderPath(toolName, placed.root, placed.parts.slice(0, -1), create);
}

// The placed path as a folder.
export function openPlacedFolder(toolName: string, placed: Placed): Folder {
  return openFolderPath(toolName, placed.root, placed.parts, false);
}

// The entries of an open folder, read from the folder that was opened.
export function folderEntries(folder: Folder): Dirent[] {
  return readdirSync(DESCRIPTOR_FOLDER && folder.fd >= 0 ? `${DESCRIPTOR_FOLDER}/${folder.fd}` : folder.path, { withFileTypes: true });
}

export interface OpenedFile {
  fd: number;
  stats: BigIntStats;
}

// The regular file `name` inside `folder`, opened for reading: a link, a folder, a pipe, a
// socket or a device is refused before anything is read (the open does not wait for a pipe's
// writer, and what was opened is checked again). Undefined when it does not exist.
export function openFileIn(toolName: string, folder: Folder, name: string): OpenedFile | undefined {
  const lookup = entryOf(folder, name);
  let before: BigIntStats;
  try {
    before = lstatSync(lookup, { bigint: true });
  } catch (error) {
    if (errorCode(error) === "ENOENT") return undefined;
    throw error;
  }
  if (before.isSymbolicLink()) throw new PathRefused(linkedPathOutput(toolName));
  if (before.isDirectory()) throw new PathRefused(folderOutput(toolName));
  if (!before.isFile()) throw new PathRefused(notRegularOutput(toolName));
  let fd: number;
  try {
    fd = openSync(lookup, constants.O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  } catch (error) {
    if (errorCode(error) === "ELOOP") throw new PathRefused(linkedPathOutput(toolName));
    if (errorCode(error) === "ENOENT") return undefined;
    throw error;
  }
  const stats = fstatSync(fd, { bigint: true });
  if (!sameFile(before, stats) || !stats.isFile()) {
    closeSync(fd);
    throw new PathRefused(stats.isFile() ? linkedPathOutput(toolName) : notRegularOutput(toolName));
  }
  return { fd, stats };
}

// Opens the placed path as a regular file for reading; the caller closes the descriptor.
export function openPlacedFile(toolName: string, placed: Placed): OpenedFile {
  if (placed.parts.length === 0) throw new PathRefused(folderOutput(toolName));
  const folder = openParentOf(toolName, placed);
  try {
    const file = openFileIn(toolName, folder, placed.parts.at(-1)!);
    if (!file) throw new PathRefused(missingOutput(toolName));
    return file;
  } finally {
    closeFolder(folder);
  }
}

const CHUNK_BYTES = 1 << 20;
const readAt = promisify(read);

// Everything the descriptor holds from `start`, or undefined when that is more than `limit`
// bytes; it never reads more than one byte past the limit.
export async function readBounded(fd: number, limit: number, start = 0): Promise<Buffer | undefined> {
  const chunks: Buffer[] = [];
  let total = 0;
  for (;;) {
    const chunk = Buffer.allocUnsafe(Math.min(CHUNK_BYTES, limit + 1 - total));
    const { bytesRead } = await readAt(fd, chunk, 0, chunk.length, start + total);
    if (bytesRead === 0) break;
    chunks.push(chunk.subarray(0, bytesRead));
    total += bytesRead;
    if (total > limit) return undefined;
  }
  return Buffer.concat(chunks, total);
}

// As readBounded, for callers that must answer at once. Only for a descriptor already known
// to be a regular file: its reads end, where a pipe's would wait.
export function readBoundedSync(fd: number, limit: number, start = 0): Buffer | undefined {
  const chunks: Buffer[] = [];
  let total = 0;
  for (;;) {
    const chunk = Buffer.allocUnsafe(Math.min(CHUNK_BYTES, limit + 1 - total));
    const bytesRead = readSync(fd, chunk, 0, chunk.length, start + total);
    if (bytesRead === 0) break;
    chunks.push(chunk.subarray(0, bytesRead));
    total += bytesRead;
    if (total > limit) return undefined;
  }
  return Buffer.concat(chunks, total);
}

// The text of a file the program itself keeps (links followed), when it is a regular file of
// at most `limit` bytes; a pipe or device in its place is never waited on or read.
export function readRegularFileSync(path: string, limit: number): string | undefined {
  let fd: number;
  try {
    fd = openSync(path, constants.O_RDONLY | O_NONBLOCK);
  } catch {
    return undefined;
  }
  try {
    const stats = fstatSync(fd);
    if (!stats.isFile() || stats.size > limit) return undefined;
    return readBoundedSync(fd, limit)?.toString("utf8");
  } finally {
    closeSync(fd);
  }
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
