// `deliver_files`: hands existing files or skill folders to the user as file cards, after
// checking that every path is absolute, plain and not one of Kiv's own files.
import { hasDesktopHost } from '../../bridge/bridge';
import { command } from '../../bridge/command';
import { isObject, type JsonObject } from '../../stores/values';
import { projectFolder, type MediaToolSettings } from '../mediaToolCommon';
import { toolFailed, toolSucceeded, type ToolOutcome } from '../toolResults';
import { isInternalKivPath } from './internalPaths';

const TOOL = 'deliver_files';
const MAX_PATHS = 20;
const INTERNAL_HINT =
  'That path is internal to Kiv. Only Skill folders containing SKILL.md may be delivered from .kiv-files/skills/<name>.';
const USAGE_HINT =
  'Call deliver_files with 1–20 absolute file or Skill folder paths (containing SKILL.md), without traversal or other Kiv internal files, and an optional string note.';
const READ_FAILED = '暂时无法读取文件信息。';

const isAbsolute = (path: string) => path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('\\\\');
const hasDotSegment = (path: string) => path.split(/[\\/]/).some((segment) => segment === '.' || segment === '..');

function argumentProblem(args: JsonObject): 'internal' | 'usage' | undefined {
  const { paths, note } = args;
  if (Object.keys(args).some((key) => key !== 'paths' && key !== 'note')) return 'usage';
  if (note !== undefined && typeof note !== 'string') return 'usage';
  if (!Array.isArray(paths) || paths.length < 1 || paths.length > MAX_PATHS) return 'usage';
  let internal = false;
  for (const path of paths) {
    if (typeof path !== 'string' || !isAbsolute(path) || path.includes('\0') || hasDotSegment(path)) return 'usage';
    internal ||= isInternalKivPath(path);
  }
  return internal ? 'internal' : undefined;
}

export async function runDeliverFiles(callId: string, args: JsonObject, settings: MediaToolSettings): Promise<ToolOutcome> {
  const fail = (code: string, message: string, hint: string, details?: JsonObject) =>
    toolFailed(callId, TOOL, { code, message, hint, details });
  const problem = argumentProblem(args);
  if (problem !== undefined) {
    return fail('INVALID_ARGUMENT', '请提供要交付的文件。', problem === 'internal' ? INTERNAL_HINT : USAGE_HINT, {
      received: { paths: args.paths, note: args.note },
    });
  }
  const paths = args.paths as string[];
  if (!hasDesktopHost()) return fail('RUNTIME_UNAVAILABLE', READ_FAILED, 'Open Kiv Desktop before calling deliver_files again.');
  const directory = await projectFolder(settings);
  let described: unknown;
  try {
    described = await command('describe_local_files', { paths, aeProjectDirectory: directory ?? null });
  } catch (error) {
    return fail(
      'FILE_READ_FAILED',
      READ_FAILED,
      'Check that these are regular files or folders containing SKILL.md in an allowed local folder without symbolic links, then retry deliver_files.',
      { received: error instanceof Error ? error.message : String(error) },
    );
  }
  if (described === null || described === undefined) {
    return fail('RUNTIME_UNAVAILABLE', READ_FAILED, 'Open Kiv Desktop before calling deliver_files again.');
  }
  const entries = (Array.isArray(described) ? described : []).filter(isObject);
  const existing = entries.filter((entry) => entry.exists === true);
  if (existing.some((entry) => isInternalKivPath(String(entry.path ?? ''), typeof entry.kind === 'string' ? entry.kind : undefined))) {
    return fail('INVALID_ARGUMENT', '请提供要交付的 Skill 文件夹。', 'Only folders containing SKILL.md may be delivered from .kiv-files/skills/<name>.');
  }
  const answered = new Set(entries.map((entry) => entry.path));
  const missing = [
    ...entries.filter((entry) => entry.exists !== true).map((entry) => String(entry.path ?? '')),
    ...paths.filter((path) => !answered.has(path)),
  ];
  if (existing.length === 0) {
    return fail('INVALID_ARGUMENT', '找不到要交付的文件。', `No file at ${missing.join(', ')}. Write it first, or check the path.`, { missing });
  }
  return toolSucceeded(callId, {
    ok: true,
    toolName: TOOL,
    summary: '已交付文件。',
    data: { files: existing, missing, projectDirectory: directory ?? null },
  });
}
