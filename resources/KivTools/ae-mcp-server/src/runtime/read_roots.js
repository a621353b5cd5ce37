// Paths a tool reads from outside After Effects must lie below one of the folders the
// desktop allows for this call (`kiv/readRoots`).
import fs from 'node:fs';
import path from 'node:path';

const real = (target) => {
  try {
    return fs.realpathSync(target);
  } catch {
    return path.resolve(target);
  }
};

const inside = (child, root) => {
  const relative = path.relative(root, child);
  return relative === '' || (!relative.startsWith('..') && !path.isAbsolute(relative));
};

// null when every path is allowed (or the call names no roots), else the refused path.
export const pathOutsideRoots = (paths, readRoots) => {
  if (!Array.isArray(readRoots)) return null;
  const roots = readRoots.filter((root) => typeof root === 'string' && root !== '').map(real);
  for (const candidate of paths) {
    if (typeof candidate !== 'string') continue;
    const resolved = real(candidate);
    if (!roots.some((root) => inside(resolved, root))) return candidate;
  }
  return null;
};
