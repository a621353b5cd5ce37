// The reference of layer 2 "BG" of comp 7 "Main", as the "@" panel inserts it: the record
// the property tests start from.
export const layer = {
  id: 'layer:Main:2:BG:u',
  type: 'layer',
  kind: 'layer',
  compName: 'Main',
  compId: 7,
  layerName: 'BG',
  layerIndex: 2,
  label: 'BG',
  displayText: '@[Comp](Main)/[Layer](BG)',
  target: { comp: { id: 7 }, layer: { index: 2, name: 'BG' } },
};
