// The C++ include layers: every quoted #include under src/ must reach a layer below the
// including file's own, in the order written in ARCHITECTURE.md's `layers` block. Each
// line of the block is one layer, lowest first; folders on one line are peers and may not
// include each other. A line "name: header ..." places those headers in a layer of their
// own, away from their folder (the header-only application interface).
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { pathToFileURL } from 'node:url';

const SOURCE_FILE = /\.(cpp|cc|hpp|h)$/;
const INCLUDE = /^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)/;

export function readLayerOrder(architectureText) {
  const block = /^```layers\n([\s\S]*?)^```/m.exec(architectureText);
  if (!block) throw new Error('ARCHITECTURE.md has no ```layers block');
  const tiers = new Map(); // folder or group name -> layer index
  const groups = new Map(); // header path below src/ -> group name
  block[1].split('\n').map((line) => line.trim()).filter(Boolean).forEach((line, index) => {
    const group = /^([\w-]+):\s*(.+)$/.exec(line);
    if (group) {
      tiers.set(group[1], index);
      for (const header of group[2].split(/\s+/)) groups.set(header, group[1]);
    } else {
      for (const folder of line.split(/\s+/)) tiers.set(folder, index);
    }
  });
  return { tiers, groups };
}

function sourceFiles(folder) {
  return readdirSync(folder, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile() && SOURCE_FILE.test(entry.name))
    .map((entry) => join(entry.parentPath ?? entry.path, entry.name))
    .sort();
}

// The path below src/ that an include names, as the compiler finds it (quoted includes
// look beside the including file first); null for a header outside src/.
function resolveInclude(srcRoot, file, quoted, name) {
  const candidates = quoted ? [join(dirname(file), name), join(srcRoot, name)] : [join(srcRoot, name)];
  for (const candidate of candidates) {
    const below = relative(srcRoot, resolve(candidate));
    if (!below.startsWith('..') && existsSync(candidate)) return below.split(sep).join('/');
  }
  return null;
}

// The layer a file below src/ belongs to: its group, else its top folder.
function unitOf(order, path) {
  return order.groups.get(path) ?? path.split('/')[0];
}

// Every include that does not go downward, as "file:line: message" texts.
export function layerViolations(srcRoot, order) {
  const violations = [];
  for (const file of sourceFiles(srcRoot)) {
    const path = relative(srcRoot, file).split(sep).join('/');
    const unit = unitOf(order, path);
    if (!order.tiers.has(unit)) {
      violations.push(`src/${path}: folder ${unit} is not in the layer order`);
      continue;
    }
    readFileSync(file, 'utf8').split('\n').forEach((line, index) => {
      const match = INCLUDE.exec(line);
      if (!match) return;
      const target = resolveInclude(srcRoot, file, match[1] !== undefined, match[1] ?? match[2]);
      if (target === null) return;
      const targetUnit = unitOf(order, target);
      if (targetUnit === unit) return;
      const where = `src/${path}:${index + 1}`;
      if (!order.tiers.has(targetUnit)) {
        violations.push(`${where}: includes ${target}, whose folder ${targetUnit} is not in the layer order`);
      } else if (order.tiers.get(targetUnit) >= order.tiers.get(unit)) {
        violations.push(`${where}: ${unit} includes ${target} (${targetUnit}), which is not below it`);
      }
    });
  }
  return violations;
}

export function repositoryViolations(root) {
  const order = readLayerOrder(readFileSync(join(root, 'ARCHITECTURE.md'), 'utf8'));
  return layerViolations(join(root, 'src'), order);
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const violations = repositoryViolations(resolve(import.meta.dirname, '../..'));
  for (const violation of violations) console.log(violation);
  process.exitCode = violations.length === 0 ? 0 : 1;
}
