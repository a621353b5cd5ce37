// A layer's 2D transform as an affine matrix [a, b, c, d, e, f] (x' = a x + c y + e,
// y' = b x + d y + f): anchor point, scale, rotation and position, composed through its
// parents. Expressions' toComp/fromComp and parenting without a jump both use it; depth
// (z) is left out, as the emulator draws every layer flat.

const IDENTITY = [1, 0, 0, 1, 0, 0];

export const multiply = (m, n) => [
  m[0] * n[0] + m[2] * n[1], m[1] * n[0] + m[3] * n[1],
  m[0] * n[2] + m[2] * n[3], m[1] * n[2] + m[3] * n[3],
  m[0] * n[4] + m[2] * n[5] + m[4], m[1] * n[4] + m[3] * n[5] + m[5],
];

export const invert = (m) => {
  const det = m[0] * m[3] - m[1] * m[2];
  if (det === 0) throw new Error('After Effects error: the layer is scaled to zero');
  return [m[3] / det, -m[1] / det, -m[2] / det, m[0] / det, (m[2] * m[5] - m[3] * m[4]) / det, (m[1] * m[4] - m[0] * m[5]) / det];
};

export const apply = (m, point) => [m[0] * point[0] + m[2] * point[1] + m[4], m[1] * point[0] + m[3] * point[1] + m[5]];

// `preExpression` reads the keyed or static values, leaving expressions out.
const transformValue = (layer, matchName, time, fallback, preExpression) => {
  const property = layer.property('ADBE Transform Group')?.property(matchName);
  return property ? property.valueAtTime(time, preExpression) : fallback;
};

// The layer's own matrix: position · rotation · scale · (−anchor).
export const localMatrix = (layer, time, preExpression = false) => {
  const anchor = transformValue(layer, 'ADBE Anchor Point', time, [0, 0], preExpression);
  const position = transformValue(layer, 'ADBE Position', time, [0, 0], preExpression);
  const scale = transformValue(layer, 'ADBE Scale', time, [100, 100], preExpression);
  const angle = (transformValue(layer, 'ADBE Rotate Z', time, 0, preExpression) * Math.PI) / 180;
  const [sx, sy] = [scale[0] / 100, scale[1] / 100];
  const [cos, sin] = [Math.cos(angle), Math.sin(angle)];
  const linear = [cos * sx, sin * sx, -sin * sy, cos * sy];
  return [...linear, position[0] - (linear[0] * anchor[0] + linear[2] * anchor[1]), position[1] - (linear[1] * anchor[0] + linear[3] * anchor[1])];
};

// From the layer's own space to the comp's.
export const worldMatrix = (layer, time, preExpression = false) => {
  let matrix = localMatrix(layer, time, preExpression);
  for (let up = layer.parent; up; up = up.parent) matrix = multiply(localMatrix(up, time, preExpression), matrix);
  return matrix;
};

export const parentMatrix = (layer, time, preExpression = false) => (layer ? worldMatrix(layer, time, preExpression) : IDENTITY);

// Position, scale and rotation that give `matrix` about the layer's own anchor point.
export const decompose = (matrix, anchor) => {
  const scaleX = Math.hypot(matrix[0], matrix[1]);
  const det = matrix[0] * matrix[3] - matrix[1] * matrix[2];
  return { position: apply(matrix, anchor), scale: [scaleX * 100, (det / scaleX) * 100], rotation: (Math.atan2(matrix[1], matrix[0]) * 180) / Math.PI };
};
