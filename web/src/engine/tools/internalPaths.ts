// Kiv's own files under .kiv-files (account memory, caches, plans, snapshots, the Dock)
// are never handed to the user as delivered files; a single skill folder is.

const PRIVATE_FOLDERS = new Set(['accounts', 'memory', 'tmp', 'renders', 'plans', 'cache', 'builtin']);
const PRIVATE_TOP_FILES = new Set(['kiv.md', 'settings.json', 'profile.json', 'sync-state.json']);
const SNAPSHOT_FOLDERS = new Set(['kiv-snapshots', '.kiv-snapshots']);

// Trimmed, backslashes as "/", "." segments dropped, ".." removing the segment before it
// (never the first), a leading "//" kept as one "/".
export function normalizeDeliveryPath(path: string): string {
  const unified = path.trim().replace(/\\/g, '/');
  const rooted = unified.startsWith('/');
  const trailing = unified.length > 1 && unified.endsWith('/');
  const segments: string[] = [];
  for (const segment of unified.split('/')) {
    if (segment === '' || segment === '.') continue;
    if (segment === '..') {
      if (segments.length > (rooted ? 0 : 1)) segments.pop();
      continue;
    }
    segments.push(segment);
  }
  const joined = (rooted ? '/' : '') + segments.join('/');
  return trailing && segments.length > 0 ? `${joined}/` : joined;
}

function internalBelowKivFiles(rest: string[], kind: string | undefined): boolean {
  if (rest.length === 0) return false;
  const [first] = rest;
  if (PRIVATE_FOLDERS.has(first)) return true;
  if (first === 'skills') {
    // Exactly one skill folder (a trailing slash is dropped by the split) of kind skill.
    return rest.length !== 2 || (kind !== undefined && kind !== 'skill');
  }
  if (rest.length === 1 && PRIVATE_TOP_FILES.has(first)) return true;
  return rest.length === 2 && first === 'storyboard' && rest[1] === 'build-plan.json';
}

export function isInternalKivPath(path: string, kind?: string): boolean {
  const normalized = normalizeDeliveryPath(path).toLowerCase();
  const segments = normalized.split('/').filter((segment) => segment !== '');
  if (segments.length > 0 && segments[segments.length - 1] === 'dock.json') return true;
  if (segments.some((segment) => SNAPSHOT_FOLDERS.has(segment))) return true;
  return segments.some(
    (segment, index) => segment === '.kiv-files' && internalBelowKivFiles(segments.slice(index + 1), kind),
  );
}
