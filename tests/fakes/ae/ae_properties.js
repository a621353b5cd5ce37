// After Effects' property model over plain JSON specs: property groups (named and
// indexed), properties with a `PropertyValueType`, keyframes with their interpolation,
// expressions, and the value classes `TextDocument` and `Shape`. Every change goes to the
// spec, so saving and undoing see it; values read out are copies, as in After Effects.
import { effectTemplate, INDEXED_GROUPS, propertyTemplate } from './ae_templates.js';

export const PropertyType = { PROPERTY: 6212, INDEXED_GROUP: 6213, NAMED_GROUP: 6214 };
export const PropertyValueType = {
  NO_VALUE: 6412, ThreeD_SPATIAL: 6413, ThreeD: 6414, TwoD_SPATIAL: 6415, TwoD: 6416, OneD: 6417, COLOR: 6418,
  CUSTOM_VALUE: 6419, MARKER: 6420, LAYER_INDEX: 6421, MASK_INDEX: 6422, SHAPE: 6423, TEXT_DOCUMENT: 6424,
};
export const KeyframeInterpolationType = { LINEAR: 6612, BEZIER: 6613, HOLD: 6614 };
const INTERPOLATION_NAMES = { 6612: 'linear', 6613: 'bezier', 6614: 'hold' };

const SPATIAL = new Set(['ADBE Anchor Point', 'ADBE Position', 'ADBE Vector Position', 'ADBE Vector Anchor']);

export class TextDocument {
  constructor(text = '') {
    this.text = String(text);
    this.font = 'ArialMT';
    this.fontSize = 72;
    this.fillColor = [1, 1, 1];
    this.applyFill = true;
    this.justification = 7413;
    this.tracking = 0;
  }
  static from(stored) {
    return Object.assign(new TextDocument(), stored);
  }
}

export class Shape {
  constructor() {
    this.vertices = [];
    this.inTangents = [];
    this.outTangents = [];
    this.closed = true;
  }
  static from(stored) {
    return Object.assign(new Shape(), structuredClone(stored));
  }
}

export class MarkerValue {
  constructor(comment = '') {
    this.comment = String(comment);
    this.duration = 0;
    this.chapter = '';
  }
  static from(stored) {
    return Object.assign(new MarkerValue(), stored);
  }
}

// How a stored value is handed out: a copy in its After Effects class.
const valueOut = (type, stored) => {
  if (type === PropertyValueType.TEXT_DOCUMENT) return TextDocument.from(stored ?? {});
  if (type === PropertyValueType.SHAPE) return Shape.from(stored ?? {});
  if (type === PropertyValueType.MARKER) return stored ? MarkerValue.from(stored) : null;
  return Array.isArray(stored) ? [...stored] : stored;
};

// How a value given by a script is stored: checked against the property's type first.
const valueIn = (property, value) => {
  const type = property.propertyValueType;
  const fail = () => {
    throw new Error(`After Effects error: value of the wrong type for ${property.name}`);
  };
  if (type === PropertyValueType.TEXT_DOCUMENT) {
    if (typeof value === 'string') return { ...property.spec.value, text: value };
    if (value instanceof TextDocument) return { ...value };
    return fail();
  }
  if (type === PropertyValueType.SHAPE) {
    if (!(value instanceof Shape)) fail();
    const count = value.vertices.length;
    if (value.inTangents.length !== count || value.outTangents.length !== count) fail();
    return { vertices: structuredClone(value.vertices), inTangents: structuredClone(value.inTangents),
      outTangents: structuredClone(value.outTangents), closed: value.closed !== false };
  }
  if (type === PropertyValueType.MARKER) {
    if (!(value instanceof MarkerValue) || typeof value.duration !== 'number' || value.duration < 0) fail();
    return { comment: String(value.comment), duration: value.duration, chapter: String(value.chapter ?? '') };
  }
  if (type === PropertyValueType.OneD) {
    if (typeof value !== 'number' || !Number.isFinite(value)) fail();
    return value;
  }
  const length = type === PropertyValueType.COLOR ? 4 : type === PropertyValueType.ThreeD || type === PropertyValueType.ThreeD_SPATIAL ? 3 : 2;
  if (!Array.isArray(value) || value.some((entry) => typeof entry !== 'number' || !Number.isFinite(entry))) fail();
  if (type === PropertyValueType.COLOR && value.length === 3) return [...value, 1];
  if (value.length === length) return [...value];
  if (length === 2 && value.length === 3) return [value[0], value[1]];
  return fail();
};

const interpolate = (a, b, t) => (Array.isArray(a) ? a.map((entry, i) => entry + (b[i] - entry) * t) : a + (b - a) * t);

let changed = () => {};
export const onPropertyChange = (callback) => {
  changed = callback;
};

// A property or a group. `owner` is the layer for top-level groups.
export class Property {
  constructor(spec, parent, owner) {
    this.spec = spec;
    this.parentProperty = parent;
    this.owner = owner;
    this.children = (spec.properties ?? []).map((child) => new Property(child, this, owner));
    if (Array.isArray(spec.keys)) {
      spec.keys = spec.keys.map((key) => (typeof key === 'number' ? { time: key, value: structuredClone(spec.value ?? 0) } : key));
    }
  }
  get matchName() {
    return this.spec.matchName;
  }
  get name() {
    return this.spec.name ?? this.spec.matchName;
  }
  set name(value) {
    this.spec.name = String(value);
    changed();
  }
  get propertyIndex() {
    const siblings = this.parentProperty ? this.parentProperty.children ?? this.parentProperty.groups : [];
    return siblings.indexOf(this) + 1;
  }
  get propertyDepth() {
    return this.parentProperty instanceof Property ? this.parentProperty.propertyDepth + 1 : 1;
  }
  get propertyType() {
    if (!this.spec.properties) return PropertyType.PROPERTY;
    return INDEXED_GROUPS.has(this.matchName) ? PropertyType.INDEXED_GROUP : PropertyType.NAMED_GROUP;
  }
  get isEffect() {
    return this.parentProperty?.matchName === 'ADBE Effect Parade';
  }
  get isMask() {
    return this.matchName === 'ADBE Mask Atom';
  }
  get enabled() {
    return this.spec.enabled !== false;
  }
  set enabled(value) {
    this.spec.enabled = Boolean(value);
    changed();
  }
  get numProperties() {
    return this.children.length;
  }
  property(key) {
    if (typeof key === 'number') return this.children[key - 1] ?? null;
    return this.children.find((child) => child.name === key || child.matchName === key) ?? null;
  }
  canAddProperty(matchName) {
    return this.propertyType === PropertyType.INDEXED_GROUP && Boolean(this.templateFor(matchName));
  }
  templateFor(matchName) {
    return this.matchName === 'ADBE Effect Parade' ? effectTemplate(matchName) : propertyTemplate(this.matchName, matchName);
  }
  addProperty(matchName) {
    const template = this.canAddProperty(matchName) ? this.templateFor(matchName) : null;
    if (!template) throw new Error(`After Effects error: can not add a property with this name (${matchName})`);
    const spec = structuredClone(template);
    // "Mask 1", "Animator 1" and the like count up as After Effects names them.
    const siblings = this.children.filter((child) => child.matchName === spec.matchName).length;
    if (siblings > 0 && spec.name) spec.name = `${spec.name.replace(/ 1$/, '')} ${siblings + 1}`;
    this.spec.properties.push(spec);
    const property = new Property(spec, this, this.owner);
    this.children.push(property);
    changed();
    return property;
  }
  remove() {
    const siblings = this.parentProperty.children;
    const at = siblings.indexOf(this);
    siblings.splice(at, 1);
    this.parentProperty.spec.properties.splice(at, 1);
    changed();
  }
  moveTo(index) {
    const siblings = this.parentProperty.children;
    const specs = this.parentProperty.spec.properties;
    const at = siblings.indexOf(this);
    siblings.splice(at, 1);
    specs.splice(at, 1);
    siblings.splice(index - 1, 0, this);
    specs.splice(index - 1, 0, this.spec);
    changed();
  }
  get propertyValueType() {
    if (this.spec.properties) return PropertyValueType.NO_VALUE;
    const declared = this.spec.valueType && PropertyValueType[this.spec.valueType];
    if (declared) return declared;
    const value = this.spec.value;
    if (this.matchName === 'ADBE Text Document') return PropertyValueType.TEXT_DOCUMENT;
    if (this.matchName === 'ADBE Mask Shape' || this.matchName === 'ADBE Vector Shape') return PropertyValueType.SHAPE;
    if (!Array.isArray(value)) return PropertyValueType.OneD;
    if (value.length === 4) return PropertyValueType.COLOR;
    if (value.length === 3) return SPATIAL.has(this.matchName) ? PropertyValueType.ThreeD_SPATIAL : PropertyValueType.ThreeD;
    return SPATIAL.has(this.matchName) ? PropertyValueType.TwoD_SPATIAL : PropertyValueType.TwoD;
  }
  get canVaryOverTime() {
    return !this.spec.properties && this.spec.static !== true;
  }
  get canSetExpression() {
    return !this.spec.properties && this.spec.static !== true && this.spec.valueType !== 'MARKER';
  }
  get value() {
    return valueOut(this.propertyValueType, this.spec.value ?? 0);
  }
  setValue(value) {
    if (this.numKeys > 0) throw new Error(`After Effects error: can not use setValue on ${this.name}, it has keyframes`);
    this.spec.value = valueIn(this, value);
    changed();
  }
  valueAtTime(time) {
    const keys = this.spec.keys ?? [];
    if (keys.length === 0) return this.value;
    const type = this.propertyValueType;
    if (time <= keys[0].time) return valueOut(type, keys[0].value);
    for (let i = 0; i + 1 < keys.length; i++) {
      const [a, b] = [keys[i], keys[i + 1]];
      if (time < b.time) {
        if ((a.outInterpolation ?? 6612) === KeyframeInterpolationType.HOLD || typeof a.value === 'object' && !Array.isArray(a.value)) {
          return valueOut(type, a.value);
        }
        return interpolate(a.value, b.value, (time - a.time) / (b.time - a.time));
      }
    }
    return valueOut(type, keys[keys.length - 1].value);
  }
  get numKeys() {
    return (this.spec.keys ?? []).length;
  }
  get isTimeVarying() {
    return this.numKeys > 0 || (this.expressionEnabled && this.expression !== '');
  }
  key(index) {
    const key = (this.spec.keys ?? [])[index - 1];
    if (!key) throw new Error(`After Effects error: keyframe index ${index} out of range`);
    return key;
  }
  keyTime(index) {
    return this.key(index).time;
  }
  keyValue(index) {
    return valueOut(this.propertyValueType, this.key(index).value);
  }
  nearestKeyIndex(time) {
    const keys = this.spec.keys ?? [];
    let best = 1;
    keys.forEach((key, i) => {
      if (Math.abs(key.time - time) < Math.abs(keys[best - 1].time - time)) best = i + 1;
    });
    return best;
  }
  // A key at the same time (within a frame's hundredth) is replaced, as After Effects does.
  setValueAtTime(time, value) {
    if (!this.canVaryOverTime) throw new Error(`After Effects error: ${this.name} can not vary over time`);
    const stored = valueIn(this, value);
    this.spec.keys = this.spec.keys ?? [];
    const same = this.spec.keys.find((key) => Math.abs(key.time - time) < 1e-4);
    if (same) same.value = stored;
    else this.spec.keys.push({ time: Number(time), value: stored });
    this.spec.keys.sort((a, b) => a.time - b.time);
    changed();
    return this.spec.keys.findIndex((key) => Math.abs(key.time - time) < 1e-4) + 1;
  }
  removeKey(index) {
    this.key(index);
    this.spec.keys.splice(index - 1, 1);
    if (this.spec.keys.length === 0) delete this.spec.keys;
    changed();
  }
  setInterpolationTypeAtKey(index, inType, outType = inType) {
    const key = this.key(index);
    if (!INTERPOLATION_NAMES[inType] || !INTERPOLATION_NAMES[outType]) throw new Error('After Effects error: bad interpolation type');
    key.inInterpolation = inType;
    key.outInterpolation = outType;
    changed();
  }
  keyInInterpolationType(index) {
    return this.key(index).inInterpolation ?? KeyframeInterpolationType.LINEAR;
  }
  keyOutInterpolationType(index) {
    return this.key(index).outInterpolation ?? KeyframeInterpolationType.LINEAR;
  }
  get expression() {
    return this.spec.expression ?? '';
  }
  // After Effects takes any text; one that does not compile is disabled with its error.
  set expression(code) {
    if (!this.canSetExpression) throw new Error(`After Effects error: ${this.name} can not take an expression`);
    this.spec.expression = String(code);
    try {
      if (this.spec.expression !== '') new Function(this.spec.expression);
      delete this.spec.expressionError;
      this.spec.expressionEnabled = this.spec.expression !== '';
    } catch (error) {
      this.spec.expressionError = String(error.message);
      this.spec.expressionEnabled = false;
    }
    changed();
  }
  get expressionError() {
    return this.spec.expressionError ?? '';
  }
  get expressionEnabled() {
    return this.spec.expressionEnabled ?? (this.spec.expression ?? '') !== '';
  }
  set expressionEnabled(value) {
    this.spec.expressionEnabled = Boolean(value);
    changed();
  }
  get selectedKeys() {
    return this.spec.selectedKeys ?? [];
  }
  get selected() {
    return this.spec.selected === true;
  }
  collectSelected(found) {
    if (this.selected) found.push(this);
    for (const child of this.children) child.collectSelected(found);
    return found;
  }
}
