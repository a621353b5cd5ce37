import { describe, expect, it } from 'vitest';
import { referencesFromToolResult } from './toolResultReferences';

const labels = (args: unknown, output: unknown) => referencesFromToolResult(args, output).map((reference) => reference.label);

describe('references from tool results', () => {
  it('offers comps and their layers once each, inheriting the comp from above', () => {
    const output = {
      ok: true,
      data: {
        comp: { id: 4, name: 'Main' },
        layers: [{ id: 11, index: 1, name: 'Title' }, { id: 12, index: 2, name: 'BG' }, { id: 11, index: 1, name: 'Title' }],
      },
    };
    const found = referencesFromToolResult({}, output);
    expect(found.map((reference) => reference.label)).toEqual(['Main', 'Main / Title', 'Main / BG']);
    expect(found[1]).toMatchObject({ kind: 'layer', compId: 4, layerId: 11, layerIndex: 1, target: { comp: { id: 4, name: 'Main' }, layer: { id: 11, name: 'Title' } } });
  });

  it('starts from the comp the arguments target and names missing names by id', () => {
    expect(labels({ target: { comp: { id: 9 } } }, { layerIds: [3, 0, 'x'] })).toEqual(['#9 / #3']);
  });

  it('skips failed parts and invalid comps with their contents', () => {
    const output = {
      results: [
        { ok: false, comp: { name: 'Gone' }, layer: { name: 'L' } },
        { comp: { id: -1 }, layer: { name: 'Hidden' } },
        { activeComp: { name: 'Live' }, selectedLayers: [{ name: 'Sel', index: 3 }] },
      ],
    };
    expect(labels({}, output)).toEqual(['Live', 'Live / Sel']);
  });

  it('offers nothing for an output without comps', () => {
    expect(labels({}, { ok: true, data: { layers: [{ name: 'orphan' }] } })).toEqual([]);
  });
});
