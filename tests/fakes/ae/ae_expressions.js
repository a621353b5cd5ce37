// Expressions, evaluated over a small subset of After Effects' expression language; an
// expression outside it fails the way a broken one does in After Effects (the property's
// `expressionError` is set and the expression is switched off), never a silent pass.
//
// The subset:
//   statements   var/let/const, expression statements, if/else, blocks; the value of the
//                last statement is the result
//   operators    + - * / % on numbers and on arrays (element-wise, array × number),
//                comparisons, && || !, ?:, assignment to a variable
//   globals      time, value, thisComp, thisLayer, thisProperty, Math, linear, ease,
//                easeIn, easeOut, clamp, wiggle, createPath, and the layer's own members below
//   layer        name, index, inPoint, outPoint, startTime, width, height, transform
//                (anchorPoint, position, scale, rotation, opacity) and those five by
//                themselves, effect(name)(param), sourceRectAtTime(t, extents),
//                toComp(point), toWorld(point) (as toComp: layers are flat), fromComp(point)
//   comp         name, width, height, duration, frameDuration, numLayers, layer(index or name)
import * as acorn from 'acorn';
import { apply, invert, worldMatrix } from './ae_transform.js';

class ExpressionFailure extends Error {
  constructor(kind, message, line) {
    super(message);
    this.kind = kind;
    this.line = line;
  }
}

const fail = (node, kind, message) => {
  throw new ExpressionFailure(kind, message, node?.loc?.start.line ?? 1);
};

const parsed = new Map();
const parse = (code) => {
  if (!parsed.has(code)) {
    try {
      parsed.set(code, acorn.parse(code, { ecmaVersion: 2020, locations: true }));
    } catch (error) {
      parsed.set(code, new ExpressionFailure('SyntaxError', error.message.replace(/ \(\d+:\d+\)$/, ''), error.loc?.line ?? 1));
    }
  }
  const tree = parsed.get(code);
  if (tree instanceof ExpressionFailure) throw tree;
  return tree;
};

// A layer member read only when an expression names it.
class Lazy {
  constructor(read) {
    this.read = read;
  }
}

const isVector = Array.isArray;
const elementWise = (a, b, op) => {
  const length = Math.max(a.length, b.length);
  return Array.from({ length }, (_, i) => op(a[i] ?? 0, b[i] ?? 0));
};

const arithmetic = (node, operator, a, b) => {
  const ops = { '+': (x, y) => x + y, '-': (x, y) => x - y, '*': (x, y) => x * y, '/': (x, y) => x / y, '%': (x, y) => x % y };
  const op = ops[operator];
  if (operator === '+' && (typeof a === 'string' || typeof b === 'string')) return String(a) + String(b);
  if (isVector(a) && isVector(b) && (operator === '+' || operator === '-')) return elementWise(a, b, op);
  if (isVector(a) && typeof b === 'number' && operator !== '%') return a.map((x) => op(x, b));
  if (typeof a === 'number' && isVector(b) && operator === '*') return b.map((y) => a * y);
  if (typeof a === 'number' && typeof b === 'number') return op(a, b);
  return fail(node, 'TypeError', `${operator} can not combine ${describe(a)} and ${describe(b)}`);
};

const describe = (value) => (isVector(value) ? `an array of ${value.length}` : typeof value);

const COMPARE = {
  '===': (a, b) => a === b, '!==': (a, b) => a !== b, '==': (a, b) => a == b, '!=': (a, b) => a != b, // eslint-disable-line eqeqeq
  '<': (a, b) => a < b, '>': (a, b) => a > b, '<=': (a, b) => a <= b, '>=': (a, b) => a >= b,
};

// A tree-walking evaluator of the subset over one scope of variables.
const evaluate = (node, scope) => {
  switch (node.type) {
    case 'Literal':
      return node.value;
    case 'Identifier':
      if (node.name === 'undefined') return undefined;
      if (!scope.has(node.name)) fail(node, 'ReferenceError', `${node.name} is not defined`);
      return scope.get(node.name) instanceof Lazy ? scope.get(node.name).read() : scope.get(node.name);
    case 'ArrayExpression':
      return node.elements.map((element) => evaluate(element, scope));
    case 'ObjectExpression':
      return Object.fromEntries(node.properties.map((entry) => [entry.key.name ?? entry.key.value, evaluate(entry.value, scope)]));
    case 'MemberExpression': {
      const object = evaluate(node.object, scope);
      const key = node.computed ? evaluate(node.property, scope) : node.property.name;
      if (object === null || object === undefined) fail(node, 'TypeError', `can not read ${key} of ${object}`);
      if (isVector(object) && key !== 'length' && typeof key !== 'number') fail(node, 'TypeError', `arrays have no member ${key}`);
      if (!isVector(object) && typeof object === 'object' && !Object.hasOwn(object, key) && object !== Math) {
        fail(node, 'TypeError', `${key} is undefined`);
      }
      return object[key];
    }
    case 'CallExpression': {
      const callee = evaluate(node.callee, scope);
      if (typeof callee !== 'function') fail(node, 'TypeError', `${node.callee.name ?? node.callee.property?.name ?? 'this'} is not a function`);
      return callee(...node.arguments.map((argument) => evaluate(argument, scope)));
    }
    case 'BinaryExpression': {
      const [a, b] = [evaluate(node.left, scope), evaluate(node.right, scope)];
      return COMPARE[node.operator] ? COMPARE[node.operator](a, b) : arithmetic(node, node.operator, a, b);
    }
    case 'LogicalExpression': {
      const left = evaluate(node.left, scope);
      if (node.operator === '&&') return left ? evaluate(node.right, scope) : left;
      if (node.operator === '||') return left ? left : evaluate(node.right, scope);
      return fail(node, 'SyntaxError', `${node.operator} is not supported`);
    }
    case 'UnaryExpression': {
      const argument = evaluate(node.argument, scope);
      if (node.operator === '-') return isVector(argument) ? argument.map((x) => -x) : -argument;
      if (node.operator === '+') return +argument;
      if (node.operator === '!') return !argument;
      return fail(node, 'SyntaxError', `${node.operator} is not supported`);
    }
    case 'ConditionalExpression':
      return evaluate(node.test, scope) ? evaluate(node.consequent, scope) : evaluate(node.alternate, scope);
    case 'AssignmentExpression': {
      if (node.left.type !== 'Identifier' || !scope.has(node.left.name)) fail(node, 'ReferenceError', 'only declared variables can be assigned');
      const right = evaluate(node.right, scope);
      const next = node.operator === '=' ? right : arithmetic(node, node.operator.slice(0, -1), scope.get(node.left.name), right);
      scope.set(node.left.name, next);
      return next;
    }
    default:
      return fail(node, 'SyntaxError', `${node.type} is not supported here`);
  }
};

// Statements, answering the value of the last one that gave a value.
const run = (statements, scope) => {
  let result;
  for (const statement of statements) {
    if (statement.type === 'VariableDeclaration') {
      for (const declarator of statement.declarations) {
        if (declarator.id.type !== 'Identifier') fail(statement, 'SyntaxError', 'destructuring is not supported here');
        scope.set(declarator.id.name, declarator.init ? evaluate(declarator.init, scope) : undefined);
      }
    } else if (statement.type === 'ExpressionStatement') {
      result = evaluate(statement.expression, scope);
    } else if (statement.type === 'IfStatement') {
      const branch = evaluate(statement.test, scope) ? statement.consequent : statement.alternate;
      if (branch) {
        const value = run([branch], scope);
        if (value !== undefined) result = value;
      }
    } else if (statement.type === 'BlockStatement') {
      const value = run(statement.body, scope);
      if (value !== undefined) result = value;
    } else if (statement.type !== 'EmptyStatement') {
      fail(statement, 'SyntaxError', `${statement.type} is not supported here`);
    }
  }
  return result;
};

// linear/ease map t from [tMin, tMax] to [v1, v2]; with three arguments t runs over [0, 1].
const interpolator = (shape) => (t, ...rest) => {
  const [tMin, tMax, v1, v2] = rest.length === 2 ? [0, 1, ...rest] : rest;
  const u = tMax === tMin ? (t >= tMax ? 1 : 0) : Math.min(1, Math.max(0, (t - tMin) / (tMax - tMin)));
  const k = shape(u);
  return isVector(v1) ? v1.map((x, i) => x + (v2[i] - x) * k) : v1 + (v2 - v1) * k;
};

// A smooth, repeatable noise per dimension: sums of sines at unrelated frequencies.
const noise = (t, seed) => (Math.sin(t * 2.1 + seed * 1.7) + Math.sin(t * 3.7 + seed * 0.3) * 0.5 + Math.sin(t * 5.3 + seed * 2.9) * 0.25) / 1.75;

// A layer as expressions see it. Its property values are read when used, so an
// expression may name its own property (which reads its value before the expression).
const layerApi = (layer, time, depth, self) => {
  const transform = layer.property('ADBE Transform Group');
  const read = (matchName) => {
    const property = transform?.property(matchName);
    if (!property) return undefined;
    if (self && property.spec === self.property.spec) return self.value;
    return property.valueAtTime(time, false, depth + 1);
  };
  const values = {};
  for (const [member, matchName] of [['anchorPoint', 'ADBE Anchor Point'], ['position', 'ADBE Position'], ['scale', 'ADBE Scale'],
    ['rotation', 'ADBE Rotate Z'], ['opacity', 'ADBE Opacity']]) {
    Object.defineProperty(values, member, { enumerable: true, get: () => read(matchName) });
  }
  const source = layer.source;
  const api = {
    name: layer.name, index: layer.index, inPoint: layer.inPoint, outPoint: layer.outPoint, startTime: layer.startTime,
    width: layer.width ?? source?.width, height: layer.height ?? source?.height, transform: values,
    effect: (name) => {
      const effect = layer.property('ADBE Effect Parade')?.property(name);
      if (!effect) throw new ExpressionFailure('Error', `property or effect named '${name}' is missing or does not exist`, 1);
      return (param) => {
        const parameter = effect.property(param);
        if (!parameter) throw new ExpressionFailure('Error', `property named '${param}' is missing or does not exist`, 1);
        return parameter.valueAtTime(time, false, depth + 1);
      };
    },
    sourceRectAtTime: (t = time, extents = false) => {
      if (typeof layer.sourceRectAtTime !== 'function') throw new ExpressionFailure('TypeError', 'sourceRectAtTime is not a function', 1);
      return layer.sourceRectAtTime(t, extents);
    },
    toComp: (point) => [...apply(worldMatrix(layer, time), point), ...point.slice(2)],
    toWorld: (point) => [...apply(worldMatrix(layer, time), point), ...point.slice(2)],
    fromComp: (point) => [...apply(invert(worldMatrix(layer, time)), point), ...point.slice(2)],
  };
  for (const member of Object.keys(values)) Object.defineProperty(api, member, { enumerable: true, get: () => values[member] });
  return api;
};

const compApi = (comp, time, depth) => ({
  name: comp.name, width: comp.width, height: comp.height, duration: comp.duration, frameDuration: comp.frameDuration, numLayers: comp.numLayers,
  layer: (key) => {
    const layer = comp.layer(key);
    if (!layer) throw new ExpressionFailure('Error', `layer ${typeof key === 'number' ? key : `named '${key}'`} is missing or does not exist`, 1);
    return layerApi(layer, time, depth, null);
  },
});

// The value of `code` on `property` at `time`, with `value` its value before the
// expression. Throws an error whose message is After Effects' expression error text.
export const evaluateExpression = ({ code, property, layer, time, value, depth = 0 }) => {
  const comp = layer?.comp ?? null;
  try {
    if (depth > 16) throw new ExpressionFailure('Error', 'expressions refer to each other in a circle', 1);
    const tree = parse(code);
    const scope = new Map(Object.entries({
      time, value, Math, thisProperty: { value, name: property.name },
      linear: interpolator((u) => u), ease: interpolator((u) => u * u * (3 - 2 * u)),
      easeIn: interpolator((u) => u * u), easeOut: interpolator((u) => 1 - (1 - u) * (1 - u)),
      clamp: (v, lo, hi) => (isVector(v) ? v.map((x, i) => Math.min(Math.max(x, isVector(lo) ? lo[i] : lo), isVector(hi) ? hi[i] : hi)) : Math.min(Math.max(v, lo), hi)),
      // A path for a Path property; tangents left out are zero.
      createPath: (points = [[0, 0], [100, 0], [100, 100], [0, 100]], inTangents = [], outTangents = [], closed = true) => ({
        vertices: points.map((point) => [point[0], point[1]]), inTangents: points.map((_, i) => inTangents[i] ?? [0, 0]), outTangents: points.map((_, i) => outTangents[i] ?? [0, 0]), closed,
      }),
      wiggle: (frequency, amplitude) => {
        const seed = (layer?.index ?? 1) * 13;
        return isVector(value) ? value.map((x, i) => x + amplitude * noise(time * frequency, seed + i)) : value + amplitude * noise(time * frequency, seed);
      },
    }));
    if (layer) {
      const own = layerApi(layer, time, depth, { property, value });
      scope.set('thisLayer', own);
      for (const [key, entry] of Object.entries(Object.getOwnPropertyDescriptors(own))) scope.set(key, entry.get ? new Lazy(entry.get) : entry.value);
      scope.set('thisComp', compApi(comp, time, depth));
    }
    scope.set('value', value);
    scope.set('time', time);
    return run(tree.body, scope);
  } catch (error) {
    const failure = error instanceof ExpressionFailure ? error : new ExpressionFailure(error.name ?? 'Error', String(error.message ?? error), 1);
    const where = layer ? ` in property '${property.name}' of layer ${layer.index} ('${layer.name}') in comp '${comp.name}'` : ` in property '${property.name}'`;
    throw new Error(`Error at line ${failure.line}${where}.\n${failure.kind}: ${failure.message}`);
  }
};
