// Paths a tool reads from outside After Effects must be absolute and lie below one of the
// folders the desktop allows for this call (`kiv/readRoots`); a call that names a path but
// no folders reads nothing.
import fs from 'node:fs';
import path from 'node:path';
import { errorEnvelope } from './envelope.js';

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

// The values a declared path argument names in a call's arguments: "path" is the `path`
// argument, "frames[].image" the `image` of each element of `frames`, "reference.image" the
// `image` of the `reference` object. Steps that meet no object or list name nothing.
export const declaredValues = (args, declared) => declared.flatMap((spec) => spec.split('.').reduce((values, step) =>
  values.flatMap((value) => {
    const many = step.endsWith('[]');
    const found = value !== null && typeof value === 'object' && !Array.isArray(value) ? value[many ? step.slice(0, -2) : step] : undefined;
    if (!many) return [found];
    return Array.isArray(found) ? found : [];
  }), [args]));

// null when every path named is allowed, else the envelope that refuses the call.
export const pathRefusal = (toolName, paths, readRoots) => {
  const named = paths.filter((candidate) => typeof candidate === 'string');
  if (named.length === 0) return null;
  const relative = named.find((candidate) => !path.isAbsolute(candidate));
  if (relative !== undefined) {
    return errorEnvelope(toolName, 'INVALID_TOOL_ARGUMENTS', `${JSON.stringify(relative)} is not an absolute path.`,
      'Pass the file\'s absolute path, for example one inside the project folder.', 'recoverable');
  }
  const roots = Array.isArray(readRoots) ? readRoots.filter((root) => typeof root === 'string' && root !== '').map(real) : [];
  if (roots.length === 0) {
    return errorEnvelope(toolName, 'PATH_OUTSIDE_ALLOWED_ROOTS', `No folders Kiv may read came with this call, so ${named[0]} can not be read.`,
      'Call the tool through Kiv with a project open, so the call carries the folders Kiv may read.', 'fatal');
  }
  const outside = named.find((candidate) => !roots.some((root) => inside(real(candidate), root)));
  if (outside === undefined) return null;
  return errorEnvelope(toolName, 'PATH_OUTSIDE_ALLOWED_ROOTS', `${outside} is outside the folders Kiv may read.`,
    'Use a file inside the project folder or another allowed folder.', 'fatal');
};
