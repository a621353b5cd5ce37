// Paths in tool calls: normalising them and telling the program's own internal files apart.

// Backslashes become "/", "." segments drop and ".." removes the previous segment.
export function normalisePath(path: string): string {
  const slashed = path.replace(/\\/g, '/');
  const leading = slashed.startsWith('//') ? '//' : slashed.startsWith('/') ? '/' : '';
  const out: string[] = [];
  for (const segment of slashed.slice(leading.length).split('/')) {
    if (segment === '.' || segment === '') continue;
    if (segment === '..') out.pop();
    else out.push(segment);
  }
  const trailing = slashed.length > leading.length && slashed.endsWith('/') ? '/' : '';
  return leading + out.join('/') + (out.length ? trailing : '');
}

const isRooted = (path: string) => /^(?:\/|[A-Za-z]:[\\/]|~[\\/])/.test(path);

// A relative path joined to the call's working folder when there is one.
export function resolveToolPath(path: string, workdir: string | undefined): string {
  const joined = !isRooted(path) && workdir ? `${workdir.replace(/[\\/]+$/, '')}/${path}` : path;
  return normalisePath(joined);
}

const INTERNAL_PATTERNS: readonly RegExp[] = [
  /(?:^|\/)\.kiv-files\/(?:accounts\/|cache\/(?!projects\/)|memory\/|plans?\/|tmp\/|renders\/)/i,
  /(?:^|\/)\.kiv-files\/(?:KIV\.md|dock\.json)$/i,
  /(?:^|\/)\.kiv-files\/cache\/projects\/[^/]+\/(?:memory\/|plans?\/|tmp\/|renders\/|KIV\.md)/i,
  /(?:^|\/)(?:\.?kiv-files\/snapshots|kiv-snapshots)(?:\/|$)/i,
  /(?:^|\/)Dorvane_Bridge\/dock\.json$/i,
];

export function isInternalPath(path: string): boolean {
  const normal = normalisePath(path);
  return INTERNAL_PATTERNS.some((pattern) => pattern.test(normal));
}
