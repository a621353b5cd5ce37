// The agent's file tools: Read (text with line numbers, or an image as image input), Write
// and Edit (one exact replacement unless all are asked for), each inside the session's roots.
import { mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname, extname } from "node:path";
import { isObject, nonNegativeInteger, text, type Json, type JsonObject } from "./json.js";
import { allowedPath, PathRefused, type PathRoots } from "./path_policy.js";
import { failedOutput } from "./targets.js";

export const MAX_READ_BYTES = 10 * 1024 * 1024;
export const DEFAULT_READ_LINES = 2000;
const MAX_LINE_CHARS = 2000;
const IMAGE_TYPES: Record<string, string> = { ".png": "image/png", ".jpg": "image/jpeg", ".jpeg": "image/jpeg", ".gif": "image/gif", ".webp": "image/webp" };

const invalid = (toolName: string, message: string, hint: string) =>
  failedOutput(toolName, { code: "INVALID_ARGUMENT", message, hint, classification: "recoverable" }, "not_started");

const failed = (toolName: string, code: string, message: string, hint: string) =>
  failedOutput(toolName, { code, message, hint, classification: "recoverable" }, "unknown");

function pathArgument(args: JsonObject): string {
  return text(args, "file_path") ?? text(args, "path") ?? "";
}

function systemMessage(error: unknown): string {
  return error instanceof Error ? error.message.replace(/^[A-Z]+: /, "") : "unknown failure";
}

// Runs one of the file tools; every failure is a tool result, never a throw.
export function runFileTool(name: "Read" | "Write" | "Edit", args: JsonObject, roots: PathRoots): Json {
  try {
    if (name === "Read") return readTool(args, roots);
    if (name === "Write") return writeTool(args, roots);
    return editTool(args, roots);
  } catch (error) {
    if (error instanceof PathRefused) return error.output;
    return failed(name, "FILE_ACCESS_FAILED", systemMessage(error), "Check the path and try again.");
  }
}

function readTool(args: JsonObject, roots: PathRoots): Json {
  const path = allowedPath("Read", pathArgument(args), roots, "read");
  const info = statSync(path);
  if (info.isDirectory()) return invalid("Read", "The path is a folder, not a file.", "Use Bash with ls to list a folder.");
  if (info.size > MAX_READ_BYTES) return invalid("Read", "The file is larger than 10 MiB.", "Read a smaller file, or inspect it with Bash.");
  const imageType = IMAGE_TYPES[extname(path).toLowerCase()];
  if (imageType) {
    return { ok: true, toolName: "Read", data: { path, image: `data:${imageType};base64,${readFileSync(path).toString("base64")}` } };
  }
  const lines = readFileSync(path, "utf8").split(/\r\n|\r|\n/);
  if (lines.length > 1 && lines.at(-1) === "") lines.pop();
  const offset = Math.max(1, nonNegativeInteger(args.offset) ?? 1);
  const limit = Math.max(1, nonNegativeInteger(args.limit) ?? DEFAULT_READ_LINES);
  const shown = lines.slice(offset - 1, offset - 1 + limit).map((line, index) => {
    const cut = line.length > MAX_LINE_CHARS ? `${line.slice(0, MAX_LINE_CHARS)}…` : line;
    return `${String(offset + index).padStart(6)}\t${cut}`;
  });
  return { ok: true, toolName: "Read", data: { path, content: shown.join("\n"), totalLines: lines.length, firstLine: offset, lineCount: shown.length } };
}

function writeTool(args: JsonObject, roots: PathRoots): Json {
  const content = text(args, "content");
  if (content === undefined) return invalid("Write", "content must be text.", "Call Write with file_path and content.");
  const path = allowedPath("Write", pathArgument(args), roots, "write");
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, content, "utf8");
  return { ok: true, toolName: "Write", data: { path, bytes: Buffer.byteLength(content, "utf8") } };
}

function countOf(haystack: string, needle: string): number {
  let count = 0;
  for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + needle.length)) count += 1;
  return count;
}

function editTool(args: JsonObject, roots: PathRoots): Json {
  const oldText = text(args, "old_string");
  const newText = text(args, "new_string");
  if (!oldText || newText === undefined) {
    return invalid("Edit", "old_string must be non-empty text and new_string text.", "Call Edit with file_path, old_string and new_string.");
  }
  if (oldText === newText) return invalid("Edit", "old_string and new_string are the same.", "Give the text that should replace old_string.");
  const path = allowedPath("Edit", pathArgument(args), roots, "write");
  const before = readFileSync(path, "utf8");
  const matches = countOf(before, oldText);
  if (matches === 0) return invalid("Edit", "old_string was not found in the file.", "Read the file and copy the exact text to replace.");
  const all = isObject(args) && args.replace_all === true;
  if (matches > 1 && !all) {
    return invalid("Edit", `old_string matches ${matches} places, so the edit is ambiguous.`, "Add surrounding lines to old_string so it matches once, or set replace_all.");
  }
  const after = all ? before.split(oldText).join(newText) : before.replace(oldText, () => newText);
  writeFileSync(path, after, "utf8");
  return { ok: true, toolName: "Edit", data: { path, replacements: all ? matches : 1 } };
}
