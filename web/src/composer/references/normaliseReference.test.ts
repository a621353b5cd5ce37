import { describe, expect, it } from 'vitest';
import { normaliseReference } from '../../engine/references';

describe('normaliseReference', () => {
  it.each([
    ['a comp record by id', { id: 'c', type: 'comp', compId: 7, compName: 'Main' }, { id: 'c', kind: 'comp', target: { comp: { id: 7 } } }],
    ['a comp record by name', { id: 'c', type: 'comp', compName: 'Main' }, { id: 'c', kind: 'comp', target: { comp: { name: 'Main' } } }],
    ['a layer by index and name', { id: 'l', type: 'layer', compName: 'Main', layerIndex: 2, layerName: 'BG' }, { id: 'l', kind: 'layer', target: { comp: { name: 'Main' }, layer: { index: 2, name: 'BG' } } }],
    ['a layer by id', { id: 'l', type: 'layer', compId: 7, layerId: 11, layerName: 'BG' }, { id: 'l', kind: 'layer', target: { comp: { id: 7 }, layer: { id: 11 } } }],
    [
      'a property by match-name path before segments',
      { id: 'p', type: 'layer', compId: 7, layerName: 'BG', propertyMatchNamePath: ['ADBE Transform Group', 'ADBE Position'], propertySegments: [{ index: 1, matchName: 'x' }] },
      { id: 'p', kind: 'property', target: { comp: { id: 7 }, layer: { name: 'BG' }, property: { matchNamePath: ['ADBE Transform Group', 'ADBE Position'] } } },
    ],
    [
      'a property by match name',
      { id: 'p', type: 'layer', compId: 7, layerName: 'BG', propertyMatchName: 'ADBE Opacity', implicit: true },
      { id: 'p', kind: 'property', target: { comp: { id: 7 }, layer: { name: 'BG' }, property: { matchName: 'ADBE Opacity' } }, implicit: true },
    ],
    ['a record with a kind as it is', { id: 't', kind: 'timeRange', target: { comp: { id: 7 }, range: [1, 2] } }, { id: 't', kind: 'timeRange', target: { comp: { id: 7 }, range: [1, 2] } }],
  ])('%s', (_name, record, expected) => {
    expect(normaliseReference(record)).toEqual(expected);
  });
});
