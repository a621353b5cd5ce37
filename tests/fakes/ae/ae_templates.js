// The property groups After Effects gives each kind of layer, the things an indexed
// group can take (masks, shape contents) and a small table of installed effects.

export const INDEXED_GROUPS = new Set(['ADBE Effect Parade', 'ADBE Mask Parade', 'ADBE Root Vectors Group', 'ADBE Vectors Group',
  'ADBE Text Animators', 'ADBE Text Selectors', 'ADBE Text Animator Properties']);

const prop = (matchName, name, value, extra = {}) => ({ matchName, name, value, ...extra });
const group = (matchName, name, properties = []) => ({ matchName, name, properties });

export const INSTALLED_EFFECTS = [
  { matchName: 'ADBE Gaussian Blur 2', displayName: 'Gaussian Blur', category: 'Blur & Sharpen',
    properties: [prop('ADBE Gaussian Blur 2-0001', 'Blurriness', 0), prop('ADBE Gaussian Blur 2-0002', 'Blur Dimensions', 1)] },
  { matchName: 'ADBE Fill', displayName: 'Fill', category: 'Generate',
    properties: [prop('ADBE Fill-0002', 'Color', [1, 0, 0, 1]), prop('ADBE Fill-0005', 'Opacity', 1)] },
  { matchName: 'ADBE Glo2', displayName: 'Glow', category: 'Stylize',
    properties: [prop('ADBE Glo2-0002', 'Glow Threshold', 60), prop('ADBE Glo2-0003', 'Glow Radius', 10), prop('ADBE Glo2-0004', 'Glow Intensity', 1)] },
  { matchName: 'ADBE Slider Control', displayName: 'Slider Control', category: 'Expression Controls',
    properties: [prop('ADBE Slider Control-0001', 'Slider', 0)] },
];

export const INSTALLED_FONTS = [
  { familyName: 'Arial', styleName: 'Regular', postScriptName: 'ArialMT' },
  { familyName: 'Arial', styleName: 'Bold', postScriptName: 'Arial-BoldMT' },
  { familyName: 'Inter', styleName: 'Regular', postScriptName: 'Inter-Regular' },
];

export const effectTemplate = (key) => {
  const effect = INSTALLED_EFFECTS.find((entry) => entry.matchName === key || entry.displayName === key);
  return effect ? group(effect.matchName, effect.displayName, effect.properties) : null;
};

const MASK_ATOM = group('ADBE Mask Atom', 'Mask 1', [
  prop('ADBE Mask Shape', 'Mask Path', { vertices: [], inTangents: [], outTangents: [], closed: true }),
  prop('ADBE Mask Feather', 'Mask Feather', [0, 0]),
  prop('ADBE Mask Opacity', 'Mask Opacity', 100),
  prop('ADBE Mask Offset', 'Mask Expansion', 0),
]);

const SHAPE_ITEMS = {
  'ADBE Vector Group': group('ADBE Vector Group', 'Group 1', [
    group('ADBE Vectors Group', 'Contents'),
    group('ADBE Vector Transform Group', 'Transform', [prop('ADBE Vector Position', 'Position', [0, 0]), prop('ADBE Vector Group Opacity', 'Opacity', 100)]),
  ]),
  'ADBE Vector Shape - Group': group('ADBE Vector Shape - Group', 'Path 1', [
    prop('ADBE Vector Shape', 'Path', { vertices: [], inTangents: [], outTangents: [], closed: true }),
  ]),
  'ADBE Vector Shape - Rect': group('ADBE Vector Shape - Rect', 'Rectangle Path 1', [
    prop('ADBE Vector Rect Size', 'Size', [100, 100]), prop('ADBE Vector Rect Position', 'Position', [0, 0]),
    prop('ADBE Vector Rect Roundness', 'Roundness', 0),
  ]),
  'ADBE Vector Shape - Ellipse': group('ADBE Vector Shape - Ellipse', 'Ellipse Path 1', [
    prop('ADBE Vector Ellipse Size', 'Size', [100, 100]), prop('ADBE Vector Ellipse Position', 'Position', [0, 0]),
  ]),
  'ADBE Vector Graphic - Fill': group('ADBE Vector Graphic - Fill', 'Fill 1', [prop('ADBE Vector Fill Color', 'Color', [1, 0, 0, 1])]),
  'ADBE Vector Graphic - Stroke': group('ADBE Vector Graphic - Stroke', 'Stroke 1', [
    prop('ADBE Vector Stroke Color', 'Color', [1, 1, 1, 1]), prop('ADBE Vector Stroke Width', 'Stroke Width', 2),
  ]),
};

// Text animators: an animator holds range selectors and the properties it animates.
const TEXT_ANIMATOR = group('ADBE Text Animator', 'Animator 1', [group('ADBE Text Selectors', 'Selectors'), group('ADBE Text Animator Properties', 'Properties')]);
const RANGE_SELECTOR = group('ADBE Text Selector', 'Range Selector 1', [
  prop('ADBE Text Percent Start', 'Start', 0), prop('ADBE Text Percent End', 'End', 100), prop('ADBE Text Percent Offset', 'Offset', 0),
]);
const ANIMATOR_PROPERTIES = Object.fromEntries([
  prop('ADBE Text Opacity', 'Opacity', 100), prop('ADBE Text Position 3D', 'Position', [0, 0, 0]), prop('ADBE Text Scale 3D', 'Scale', [100, 100, 100]),
  prop('ADBE Text Rotation', 'Rotation', 0), prop('ADBE Text Tracking Amount', 'Tracking Amount', 0), prop('ADBE Text Fill Color', 'Fill Color', [1, 0, 0, 1]),
].map((entry) => [entry.matchName, entry]));

export const propertyTemplate = (parentMatchName, matchName) => {
  if (parentMatchName === 'ADBE Mask Parade') return matchName === 'ADBE Mask Atom' ? MASK_ATOM : null;
  if (parentMatchName === 'ADBE Text Animators') return matchName === 'ADBE Text Animator' ? TEXT_ANIMATOR : null;
  if (parentMatchName === 'ADBE Text Selectors') return matchName === 'ADBE Text Selector' ? RANGE_SELECTOR : null;
  if (parentMatchName === 'ADBE Text Animator Properties') return ANIMATOR_PROPERTIES[matchName] ?? null;
  if (parentMatchName === 'ADBE Root Vectors Group' || parentMatchName === 'ADBE Vectors Group') return SHAPE_ITEMS[matchName] ?? null;
  return null;
};

const TRANSFORM = group('ADBE Transform Group', 'Transform', [
  prop('ADBE Anchor Point', 'Anchor Point', [0, 0, 0]),
  prop('ADBE Position', 'Position', [960, 540, 0]),
  prop('ADBE Scale', 'Scale', [100, 100, 100]),
  prop('ADBE Rotate Z', 'Rotation', 0),
  prop('ADBE Opacity', 'Opacity', 100),
]);

// A layer's or a comp's markers: one keyframe per marker.
export const MARKERS = { matchName: 'ADBE Marker', name: 'Marker', valueType: 'MARKER' };

// The groups a layer of this type has, in After Effects' order after the transform (its
// markers last); a fixture may leave any of them out, and the layer then gains them.
export const layerGroups = (type, name) => [...layerPropertyGroups(type, name), MARKERS];

const layerPropertyGroups = (type, name) => {
  const groups = [TRANSFORM];
  if (type === 'camera') return [...groups, group('ADBE Camera Options Group', 'Camera Options', [prop('ADBE Camera Zoom', 'Zoom', 1866.7)])];
  if (type === 'light') {
    return [...groups, group('ADBE Light Options Group', 'Light Options', [prop('ADBE Light Intensity', 'Intensity', 100), prop('ADBE Light Color', 'Color', [1, 1, 1, 1])])];
  }
  groups.push(group('ADBE Effect Parade', 'Effects'), group('ADBE Mask Parade', 'Masks'));
  if (type === 'text') {
    groups.push(group('ADBE Text Properties', 'Text', [prop('ADBE Text Document', 'Source Text',
      { text: name ?? '', font: 'ArialMT', fontSize: 72, fillColor: [1, 1, 1], applyFill: true, justification: 7413, tracking: 0 }),
    group('ADBE Text Animators', 'Animators')]));
  }
  if (type === 'shape') groups.push(group('ADBE Root Vectors Group', 'Contents'));
  return groups;
};
