import { afterEach, describe, expect, it } from 'vitest';
import type { CommandArgs } from '../../bridge/transport';
import { installFakeTransport, removeTransport } from '../../testing/fakeTransport';
import { layer } from '../../testing/layerReference';
import { pickedReference, readPropertyTree, searchTree, treeCounts, treeFrom, wholeLayerReference, isEffect, type PropertyTree } from './propertyTree';

afterEach(removeTransport);

const answer = (truncated: boolean) => ({
  compId: 7,
  layerId: 102,
  properties: [
    { name: 'Transform', matchName: 'ADBE Transform Group', propertyIndex: 1, type: 'group', childrenTruncated: truncated, children: truncated ? [] : [{ name: 'Position', matchName: 'ADBE Position', propertyIndex: 2, expression: 'wiggle(2, 5)' }] },
    { name: 'Effects', matchName: 'ADBE Effect Parade', propertyIndex: 2, type: 'group', children: [{ name: 'Blur', matchName: 'ADBE Gaussian Blur 2', propertyIndex: 1, type: 'group', children: [] }] },
  ],
});

describe('property tree', () => {
  it('reads deeper until nothing is cut off', async () => {
    const depths: number[] = [];
    installFakeTransport((_cmd: string, args: CommandArgs) => {
      const request = args.request as { arguments: { maxDepth: number } };
      depths.push(request.arguments.maxDepth);
      return { ok: true, data: answer(request.arguments.maxDepth < 4) };
    });
    const trees: PropertyTree[] = [];
    await readPropertyTree(layer, '', (tree) => trees.push(tree), () => false);
    expect(depths).toEqual([2, 3, 4]);
    expect(treeCounts(trees.at(-1)!.nodes)).toEqual({ groups: 3, properties: 1 });
  });

  it('searches by name or match name and keeps the ancestors', () => {
    const tree = treeFrom(answer(false), new Date(0));
    expect(searchTree(tree.nodes, 'position').map((node) => [node.name, node.children?.map((child) => child.name)])).toEqual([['Transform', ['Position']]]);
    expect(searchTree(tree.nodes, 'gaussian')[0].name).toBe('Effects');
    expect(isEffect(tree.nodes[1].children![0])).toBe(true);
    expect(isEffect(tree.nodes[0])).toBe(false);
  });

  it('makes property, expression and effect references and the whole layer again', () => {
    const tree = treeFrom(answer(false), new Date(0));
    const position = tree.nodes[0].children![0];
    const expression = pickedReference(layer, position, 'expression', tree);
    expect(expression).toMatchObject({
      kind: 'expression',
      label: 'BG / Position',
      displayText: '@[Comp](Main)/[Layer](BG)/[Expression](Transform > Position)',
      propertyMatchNamePath: ['ADBE Transform Group', 'ADBE Position'],
      target: { comp: { id: 7 }, layer: { id: 102 }, property: { matchNamePath: ['ADBE Transform Group', 'ADBE Position'] } },
    });
    const effect = pickedReference(layer, tree.nodes[1].children![0], 'effect', tree);
    expect(effect.target).toEqual({ comp: { id: 7 }, layer: { id: 102 }, effect: { index: 1, matchName: 'ADBE Gaussian Blur 2' } });
    const whole = wholeLayerReference(expression);
    expect(whole).toMatchObject({ kind: 'layer', label: 'BG', displayText: '@[Comp](Main)/[Layer](BG)' });
    expect(whole.propertyPath).toBeUndefined();
  });
});
