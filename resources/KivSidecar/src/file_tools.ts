// The agent's file tools: Read (text with line numbers, or an image as image input), Write
// and Edit (one exact replacement unless all are asked for), each inside the session's roots.
// Every file is opened through the folder checks of path_policy and read through the
// descriptor that was checked. Write and Edit replace a file whole: a new file beside it,
// flushed, renamed over it, and only while the file is still what the model last read.
import { createHash, randomBytes } from "node:crypto";
import { closeSync, constants, fchmodSync, fstatSync, fsync, lstatSync, openSync, renameSync, unlinkSync, write, writeSync, type BigIntStats } from "node:fs";
import { extname } from "node:path";
import { promisify } from "node:util";
import { isObject, nonNegativeInteger, text, type Json, type JsonObject } from "./json.js";
import {
  closeFolder,
  entryOf,
  folderOutput,
  linkedPathOutput,
  openFileIn,
  openParentOf,
  openPlacedFile,
  PathRefused,
  placeBeneath,
  readBounded,
  readBoundedSync,
  type Folder,
  type OpenedFile,
  type PathRoots,
} from "./path_policy.js";
import { failedOutput } from "./targets.js";

export const MAX_READ_BYTES = 10 * 1024 * 1024;
export const DEFAULT_READ_LINES = 2000;
const MAX_LINE_CHARS = 2000;
const IMAGE_TYPES: Record<string, string> = { ".png": "image/png", ".jpg": "image/jpeg", ".jpeg": "image/jpeg", ".gif": "image/gif", ".webp": "image/webp" };

const writeAt = promisify(write);
const flush = promisify(fsync);
const APPEND_GRACE_MS = 5;

const invalid = (toolName: string, message: string, hint: string) =>
  failedOutput(toolName, { code: "INVALID_ARGUMENT", message, hint, classification: "recoverable" }, "not_started");

const failed = (toolName: string, code: string, message: string, hint: string) =>
  failedOutput(toolName, { code, message, hint, classification: "recoverable" }, "unknown");

const tooLarge = (toolName: string) => invalid(toolName, "The file is larger than 10 MiB.", "Read a smaller file, or inspect it with Bash.");

const changedOutput = (toolName: string) =>
  failedOutput(
    toolName,
    { code: "FILE_CHANGED", message: "The file changed since it was last read.", hint: "Read the file again, then make the change.", classification: "recoverable" },
    "not_started",
  );

const manyLinksOutput = (toolName: string) =>
  failedOutput(
    toolName,
    { code: "PATH_NOT_ALLOWED", message: "The file has more than one link, so writing it would change a file elsewhere.", hint: "Write a file of its own.", classification: "recoverable" },
    "not_started",
  );

class Refused extends Error {
  constructor(readonly output: Json) {
    super("refused");
  }
}

function pathArgument(args: JsonObject): string {
  return text(args, "file_path") ?? text(args, "path") ?? "";
}

function systemMessage(error: unknown): string {
  return error instanceof Error ? error.message.replace(/^[A-Z]+: /, "") : "unknown failure";
}

const digest = (bytes: Buffer) => createHash("sha256").update(bytes).digest("hex");

interface Seen {
  dev: bigint;
  ino: bigint;
  size: bigint;
  mtimeNs: bigint;
  sha256: string;
}

// What the model last saw of each file in one session: Write and Edit refuse a file that has
// changed since.
export class FileRecords {
  private readonly seen = new Map<string, Seen>();

  saw(path: string, stats: BigIntStats, bytes: Buffer): void {
    this.seen.set(path, { dev: stats.dev, ino: stats.ino, size: stats.size, mtimeNs: stats.mtimeNs, sha256: digest(bytes) });
  }

  // A file the model has not read is judged by what the tool itself reads.
  changedSince(path: string, stats: BigIntStats, bytes?: Buffer): boolean {
    const seen = this.seen.get(path);
    if (!seen) return false;
    if (bytes) return digest(bytes) !== seen.sha256;
    return seen.dev !== stats.dev || seen.ino !== stats.ino || seen.size !== stats.size || seen.mtimeNs !== stats.mtimeNs;
  }
}

// Runs one of the file tools; every failure is a tool result, never a throw.
export async function runFileTool(name: "Read" | "Write" | "Edit", args: JsonObject, roots: PathRoots, records = new FileRecords()): Promise<Json> {
  try {
    if (name === "Read") return await readTool(args, roots, records);
    if (name === "Write") return await writeTool(args, roots, records);
    return await editTool(args, roots, records);
  } catch (error) {
    if (error instanceof PathRefused || error instanceof Refused) return error.output;
    return failed(name, "FILE_ACCESS_FAILED", systemMessage(error), "Check the path and try again.");
  }
}

async function readTool(args: JsonObject, roots: PathRoots, records: FileRecords): Promise<Json> {
  const placed = placeBeneath("Read", pathArgument(args), roots, "read");
  const file = openPlacedFile("Read", placed);
  try {
    if (file.stats.size > BigInt(MAX_READ_BYTES)) return tooLarge("Read");
    const bytes = await readBounded(file.fd, MAX_READ_BYTES);
    if (!bytes) return tooLarge("Read");
    records.saw(placed.path, file.stats, bytes);
    const path = placed.path;
    const imageType = IMAGE_TYPES[extname(path).toLowerCase()];
    if (imageType) return { ok: true, toolName: "Read", data: { path, image: `data:${imageType};base64,${bytes.toString("base64")}` } };
    const lines = bytes.toString("utf8").split(/\r\n|\r|\n/);
    if (lines.length > 1 && lines.at(-1) === "") lines.pop();
    const offset = Math.max(1, nonNegativeInteger(args.offset) ?? 1);
    const limit = Math.max(1, nonNegativeInteger(args.limit) ?? DEFAULT_READ_LINES);
    const shown = lines.slice(offset - 1, offset - 1 + limit).map((line, index) => {
      const cut = line.length > MAX_LINE_CHARS ? `${line.slice(0, MAX_LINE_CHARS)}…` : line;
      return `${String(offset + index).padStart(6)}\t${cut}`;
    });
    return { ok: true, toolName: "Read", data: { path, content: shown.join("\n"), totalLines: lines.length, firstLine: offset, lineCount: shown.length } };
  } finally {
    closeSync(file.fd);
  }
}

// The file a write replaces, held open: refused when it is a link, not a regular file, or has
// a second name somewhere (a hard link would carry the change out of the roots).
function existingTarget(toolName: string, folder: Folder, name: string): OpenedFile | undefined {
  const file = openFileIn(toolName, folder, name);
  if (file && file.stats.nlink > 1n) {
    closeSync(file.fd);
    throw new Refused(manyLinksOutput(toolName));
  }
  return file;
}

function lstatOrNone(path: string): BigIntStats | undefined {
  try {
    return lstatSync(path, { bigint: true });
  } catch (error) {
    if ((error as NodeJS.ErrnoException).code === "ENOENT") return undefined;
    throw error;
  }
}

const sameContentStamp = (a: BigIntStats, b: BigIntStats) => a.size === b.size && a.mtimeNs === b.mtimeNs;

interface Replacing {
  original?: OpenedFile;
  // For an edit: the bytes it read from the original; the original must still hold exactly
  // these when the new file takes its place, and what is appended to it meanwhile is kept.
  read?: Buffer;
}

// Puts `data` in place of `name` inside `folder`: written to a new file beside it (made
// exclusively, never through a link), flushed, checked, then renamed over the name. The
// rename replaces whatever sits at the name, a link included, and writes nothing through it.
async function replaceFile(toolName: string, folder: Folder, name: string, data: Buffer, replacing: Replacing): Promise<BigIntStats> {
  const temporaryName = `.kiv-${randomBytes(8).toString("hex")}.tmp`;
  const temporary = entryOf(folder, temporaryName);
  const { original, read } = replacing;
  const mode = original ? Number(original.stats.mode & 0o7777n) : 0o666;
  // Appending, so that what is added after the rename, by the carry below or by another
  // program, lands at the end and overwrites nothing.
  const fd = openSync(temporary, constants.O_WRONLY | constants.O_CREAT | constants.O_EXCL | constants.O_APPEND | (constants.O_NOFOLLOW ?? 0), mode);
  let renamed = false;
  try {
    if (original) fchmodSync(fd, mode);
    for (let at = 0; at < data.length; ) at += (await writeAt(fd, data, at, data.length - at, null)).bytesWritten;
    await flush(fd);
    if (read) {
      const again = await readBounded(original!.fd, MAX_READ_BYTES);
      if (!again || !again.equals(read)) throw new Refused(changedOutput(toolName));
    }
    // From this check to the rename nothing waits, so the window for a change is a few calls.
    const current = lstatOrNone(entryOf(folder, name));
    if (original) {
      const now = fstatSync(original.fd, { bigint: true });
      const unchanged =
        current !== undefined && current.dev === original.stats.dev && current.ino === original.stats.ino && sameContentStamp(now, original.stats);
      if (!unchanged) throw new Refused(changedOutput(toolName));
    } else if (current !== undefined) {
      throw new Refused(current.isSymbolicLink() ? linkedPathOutput(toolName) : changedOutput(toolName));
    }
    renameSync(temporary, entryOf(folder, name));
    renamed = true;
    if (original && read) {
      // What another program appended to the old file after the check follows the edit. Read
      // at once (the old file is regular, so the read ends), then once more after a moment for
      // an appender that opened the old file just before the rename.
      let carried = carryAppended(original.fd, fd, read.length);
      await new Promise((resolve) => setTimeout(resolve, APPEND_GRACE_MS));
      carried = carryAppended(original.fd, fd, carried);
      if (carried > read.length) await flush(fd);
    }
    if (folder.fd >= 0) await flush(folder.fd).catch(() => undefined);
    return fstatSync(fd, { bigint: true });
  } finally {
    closeSync(fd);
    if (!renamed) {
      try {
        unlinkSync(temporary);
      } catch {
        // already gone
      }
    }
  }
}

// Appends to `to` what `from` holds past `start`; where `from` now ends.
function carryAppended(from: number, to: number, start: number): number {
  const tail = readBoundedSync(from, MAX_READ_BYTES, start);
  if (!tail || tail.length === 0) return start;
  for (let at = 0; at < tail.length; ) at += writeSync(to, tail, at, tail.length - at);
  return start + tail.length;
}

async function writeTool(args: JsonObject, roots: PathRoots, records: FileRecords): Promise<Json> {
  const content = text(args, "content");
  if (content === undefined) return invalid("Write", "content must be text.", "Call Write with file_path and content.");
  const placed = placeBeneath("Write", pathArgument(args), roots, "write");
  if (placed.parts.length === 0) return folderOutput("Write");
  const name = placed.parts.at(-1)!;
  const folder = openParentOf("Write", placed, true);
  try {
    const original = existingTarget("Write", folder, name);
    try {
      if (original && records.changedSince(placed.path, original.stats)) return changedOutput("Write");
      const data = Buffer.from(content, "utf8");
      const written = await replaceFile("Write", folder, name, data, { original });
      records.saw(placed.path, written, data);
      return { ok: true, toolName: "Write", data: { path: placed.path, bytes: data.length } };
    } finally {
      if (original) closeSync(original.fd);
    }
  } finally {
    closeFolder(folder);
  }
}

function countOf(haystack: string, needle: string): number {
  let count = 0;
  for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + needle.length)) count += 1;
  return count;
}

async function editTool(args: JsonObject, roots: PathRoots, records: FileRecords): Promise<Json> {
  const oldText = text(args, "old_string");
  const newText = text(args, "new_string");
  if (!oldText || newText === undefined) {
    return invalid("Edit", "old_string must be non-empty text and new_string text.", "Call Edit with file_path, old_string and new_string.");
  }
  if (oldText === newText) return invalid("Edit", "old_string and new_string are the same.", "Give the text that should replace old_string.");
  const placed = placeBeneath("Edit", pathArgument(args), roots, "write");
  if (placed.parts.length === 0) return folderOutput("Edit");
  const name = placed.parts.at(-1)!;
  const folder = openParentOf("Edit", placed);
  try {
    const original = existingTarget("Edit", folder, name);
    if (!original) return failed("Edit", "FILE_NOT_FOUND", "The file does not exist.", "Create it with Write, or check the path.");
    try {
      const read = await readBounded(original.fd, MAX_READ_BYTES);
      if (!read) return tooLarge("Edit");
      if (records.changedSince(placed.path, original.stats, read)) return changedOutput("Edit");
      const before = read.toString("utf8");
      const matches = countOf(before, oldText);
      if (matches === 0) return invalid("Edit", "old_string was not found in the file.", "Read the file and copy the exact text to replace.");
      const all = isObject(args) && args.replace_all === true;
      if (matches > 1 && !all) {
        return invalid("Edit", `old_string matches ${matches} places, so the edit is ambiguous.`, "Add surrounding lines to old_string so it matches once, or set replace_all.");
      }
      const after = Buffer.from(all ? before.split(oldText).join(newText) : before.replace(oldText, () => newText), "utf8");
      const written = await replaceFile("Edit", folder, name, after, { original, read });
      if (written.size === BigInt(after.length)) records.saw(placed.path, written, after);
      return { ok: true, toolName: "Edit", data: { path: placed.path, replacements: all ? matches : 1 } };
    } finally {
      closeSync(original.fd);
    }
  } finally {
    closeFolder(folder);
  }
}
