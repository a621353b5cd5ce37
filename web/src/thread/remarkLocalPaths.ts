// A Markdown step that turns local paths in plain text (never inside links or code) into
// links whose target is the URI-encoded path, so the link renderer shows them as chips.
import type { Link, Nodes, Parent, PhrasingContent, Root, Text } from 'mdast';
import { splitLocalPaths } from './localPaths';

const NO_PATHS_INSIDE = new Set(['link', 'linkReference', 'definition', 'code', 'inlineCode', 'html']);

function pathLinks(node: Text): PhrasingContent[] | null {
  const pieces = splitLocalPaths(node.value);
  if (!pieces.some((piece) => piece.kind === 'path')) return null;
  return pieces.map((piece): PhrasingContent => {
    if (piece.kind === 'text') return { type: 'text', value: piece.text };
    const link: Link = { type: 'link', url: encodeURIComponent(piece.path), children: [{ type: 'text', value: piece.path }] };
    return link;
  });
}

function visit(parent: Parent): void {
  const next: Nodes[] = [];
  let changed = false;
  for (const child of parent.children as Nodes[]) {
    if (child.type === 'text') {
      const replaced = pathLinks(child);
      if (replaced) {
        next.push(...replaced);
        changed = true;
        continue;
      }
    } else if ('children' in child && !NO_PATHS_INSIDE.has(child.type)) {
      visit(child as Parent);
    }
    next.push(child);
  }
  if (changed) (parent as { children: Nodes[] }).children = next;
}

export function remarkLocalPaths() {
  return (tree: Root) => visit(tree);
}
