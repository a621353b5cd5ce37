// A Markdown step that runs first and cuts the tree at the page's depth limit: agent text
// such as thousands of nested quotes or lists would otherwise overflow the stack of the
// later steps and of the renderer. What lies below the limit shows as one line of text.
import type { Nodes, Parent, Root } from 'mdast';
import { MAX_VALUE_DEPTH } from '../bridge/boundedDepth';
import { t } from '../texts/t';

function cut(parent: Parent, depth: number): void {
  for (const child of parent.children as Nodes[]) {
    if (!('children' in child)) continue;
    if (depth >= MAX_VALUE_DEPTH) {
      (child as Parent).children = [{ type: 'text', value: t('common.tooDeeplyNested') }] as Parent['children'];
    } else {
      cut(child as Parent, depth + 1);
    }
  }
}

export function remarkDepthLimit() {
  return (tree: Root) => cut(tree, 1);
}
