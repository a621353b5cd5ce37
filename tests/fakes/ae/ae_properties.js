// After Effects' property model over plain JSON records of the fixture: property groups
// (named and indexed), properties with a `PropertyValueType`, keyframes with their
// interpolation and temporal ease, expressions, and the value classes `TextDocument` and
// `Shape`. Every change goes to the fixture record, so saving and undoing see it; values
// read out are copies, as in After Effects. Enum numbers are those of the community ExtendScript declarations (npm
// `types-for-adobe`, AfterEffects/24.0).
import { evaluateExpression } from './ae_expressions.js';
import { effectTemplate, INDEXED_GROUPS, propertyTemplate } from './ae_templates.js';

export const PropertyType = { PROPERTY: 6212, NAMED_GROUP: 6213, INDEXED_GROUP: 6214 };
export const PropertyValueType = {
  NO_VALUE: 6412, ThreeD_SPATIAL: 6413, ThreeD: 6414, TwoD_SPATIAL: 6415, TwoD: 6416, OneD: 6417, COLOR: 6418,
  CUSTOM_VALUE: 6419, MARKER: 6420, LAYER_INDEX: 6421, MASK_INDEX: 6422, SHAPE: 6423, TEXT_DOCUMENT: 6424,
};
export const KeyframeInterpolationType = { LINEAR: 6612, BEZIER: 6613, HOLD: 6614 };
const INTERPOLATION_NAMES = { 6612: 'linear', 6613: 'bezier', 6614: 'hold' };

const SPATIAL = new Set(['ADBE Anchor Point', 'ADBE Position', 'ADBE Vector Position', 'ADBE Vector Anchor', 'ADBE Text Position 3D']);
// A layer's anchor point, position and scale always hold three values; a two-value
// setValue fills the third with 0 (100 for scale).
const THREE_VALUED = { 'ADBE Anchor Point': 'ThreeD_SPATIAL', 'ADBE Position': 'ThreeD_SPATIAL', 'ADBE Scale': 'ThreeD' };
const SCALES = new Set(['ADBE Scale', 'ADBE Text Scale 3D']);
// The ease After Effects gives a key until one is set: no speed, a sixth of the way.
const DEFAULT_EASE = { speed: 0, influence: 100 / 6 };

export class KeyframeEase {
  constructor(speed, influence) {
    if (typeof speed !== 'number' || typeof influence !== 'number') throw new Error('After Effects error: KeyframeEase takes a speed and an influence');
    this.speed = speed;
    this.influence = influence;
  }
}

// The fill colour is there only while the fill is on; reading it otherwise throws.
export class TextDocument {
  #fillColor = [1, 1, 1];
  constructor(text = '') {
    this.text = String(text);
    this.font = 'ArialMT';
    this.fontSize = 72;
    this.applyFill = true;
    this.justification = 7413;
    this.tracking = 0;
  }
  get fillColor() {
    if (this.applyFill !== true) throw new Error('After Effects error: fillColor can not be read while applyFill is false');
    return [...this.#fillColor];
  }
  set fillColor(value) {
    if (!Array.isArray(value) || value.length !== 3 || value.some((c) => typeof c !== 'number')) throw new Error('After Effects error: fillColor is [r, g, b]');
    this.#fillColor = [...value];
  }
  static from(stored) {
    const document = new TextDocument();
    for (const [key, member] of Object.entries(stored)) {
      if (key === 'fillColor') document.#fillColor = [...member];
      else document[key] = structuredClone(member);
    }
    return document;
  }
  // What the project stores: every member, the fill colour too.
  stored() {
    return { ...structuredClone({ ...this }), fillColor: [...this.#fillColor] };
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
    if (value instanceof TextDocument) return value.stored();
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
  if (length === 3 && value.length === 2) return [value[0], value[1], SCALES.has(property.matchName) ? 100 : 0];
  return fail();
};

// How many KeyframeEase objects a key of this type takes on each side.
const easeDimensions = (type) => (type === PropertyValueType.TwoD ? 2 : type === PropertyValueType.ThreeD ? 3 : 1);

// One dimension of a Bezier segment from (0, v0) to (dt, v1), shaped by the outgoing
// ease of the first key and the incoming ease of the second; a linear side pulls straight
// towards the other key. Answers the value at `at` seconds into the segment.
const bezierValue = (at, dt, v0, v1, out, into) => {
  const slope = (v1 - v0) / dt;
  const outInfluence = (out ? out.influence : 100 / 3) / 100;
  const inInfluence = (into ? into.influence : 100 / 3) / 100;
  const [x1, y1] = [outInfluence * dt, v0 + (out ? out.speed : slope) * outInfluence * dt];
  const [x2, y2] = [dt - inInfluence * dt, v1 - (into ? into.speed : slope) * inInfluence * dt];
  const curve = (s, p0, p1, p2, p3) => (1 - s) ** 3 * p0 + 3 * (1 - s) ** 2 * s * p1 + 3 * (1 - s) * s * s * p2 + s ** 3 * p3;
  let [low, high] = [0, 1];
  for (let i = 0; i < 40; i++) {
    const middle = (low + high) / 2;
    if (curve(middle, 0, x1, x2, dt) < at) low = middle;
    else high = middle;
  }
  return curve((low + high) / 2, v0, y1, y2, v1);
};

// Invalid references throw on any use, as After Effects' do once their group changed.
const invalidObject = () => new Error('Object is invalid');
const guarded = (target) => new Proxy(target, {
  get(object, key, receiver) {
    if (object.invalid === true) throw invalidObject();
    return Reflect.get(object, key, receiver);
  },
  set(object, key, value, receiver) {
    if (object.invalid === true) throw invalidObject();
    return Reflect.set(object, key, value, receiver);
  },
});

const interpolate = (a, b, t) => (Array.isArray(a) ? a.map((entry, i) => entry + (b[i] - entry) * t) : a + (b - a) * t);
const distance = (a, b) => Math.hypot(...a.map((entry, i) => b[i] - entry));

let changed = () => {};
export const onPropertyChange = (callback) => {
  changed = callback;
};

// A property or a group. `owner` is the layer for top-level groups (the comp for a
// comp's markers). References are guarded: once their group is rebuilt (a property added,
// moved or removed) they are invalid and throw on any use.
export class Property {
  constructor(spec, parent, owner) {
    this.spec = spec;
    this.parentProperty = parent;
    this.owner = owner;
    this.invalid = false;
    const declared = THREE_VALUED[spec.matchName];
    if (declared && !spec.properties) {
      spec.valueType = spec.valueType ?? declared;
      const fill = SCALES.has(spec.matchName) ? 100 : 0;
      const widen = (value) => (Array.isArray(value) && value.length === 2 ? [...value, fill] : value);
      spec.value = widen(spec.value ?? [0, 0]);
      if (Array.isArray(spec.keys)) for (const key of spec.keys) if (typeof key === 'object') key.value = widen(key.value);
    }
    if (Array.isArray(spec.keys)) {
      spec.keys = spec.keys.map((key) => (typeof key === 'number' ? { time: key, value: structuredClone(spec.value ?? 0) } : key));
    }
    const self = guarded(this);
    this.children = (spec.properties ?? []).map((child) => new Property(child, self, owner));
    return self;
  }
  invalidate() {
    for (const child of this.children) child.invalidate();
    this.invalid = true;
  }
  // The group's children made afresh from its records; every old reference goes stale.
  rebuild() {
    for (const child of this.children) child.invalidate();
    this.children = this.spec.properties.map((child) => new Property(child, this, this.owner));
  }
  get layer() {
    return this.owner && this.owner.comp ? this.owner : null;
  }
  get currentTime() {
    return this.owner?.comp ? this.owner.comp.time : this.owner?.time ?? 0;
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
  // The group is made again from scratch: references to what it held go stale; the
  // returned property is the one to use.
  addProperty(matchName) {
    const template = this.canAddProperty(matchName) ? this.templateFor(matchName) : null;
    if (!template) throw new Error(`After Effects error: can not add a property with this name (${matchName})`);
    const spec = structuredClone(template);
    // "Mask 1", "Animator 1" and the like count up as After Effects names them.
    const siblings = this.children.filter((child) => child.matchName === spec.matchName).length;
    if (siblings > 0 && spec.name) spec.name = `${spec.name.replace(/ 1$/, '')} ${siblings + 1}`;
    this.spec.properties.push(spec);
    this.rebuild();
    changed();
    return this.children[this.children.length - 1];
  }
  indexedParent(action) {
    const parent = this.parentProperty;
    if (!(parent instanceof Property) || parent.propertyType !== PropertyType.INDEXED_GROUP) {
      throw new Error(`After Effects error: ${action} works only on a member of an indexed group`);
    }
    return parent;
  }
  remove() {
    const parent = this.indexedParent('remove');
    parent.spec.properties.splice(parent.children.indexOf(this), 1);
    parent.rebuild();
    changed();
  }
  // Moving a member invalidates every reference to the members of its group, itself too.
  moveTo(index) {
    const parent = this.indexedParent('moveTo');
    if (!Number.isInteger(index) || index < 1 || index > parent.children.length) throw new Error(`After Effects error: moveTo index ${index} is out of range`);
    const specs = parent.spec.properties;
    specs.splice(index - 1, 0, specs.splice(parent.children.indexOf(this), 1)[0]);
    parent.rebuild();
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
  // At the comp's current time: the expression's value when one is on, else the keyed or
  // the static value.
  get value() {
    if (this.spec.properties) return undefined;
    return this.valueAtTime(this.currentTime, false);
  }
  setValue(value) {
    if (this.numKeys > 0) throw new Error(`After Effects error: can not use setValue on ${this.name}, it has keyframes`);
    this.spec.value = valueIn(this, value);
    changed();
  }
  keyedValueAtTime(time) {
    const keys = this.spec.keys ?? [];
    const type = this.propertyValueType;
    if (keys.length === 0) return valueOut(type, this.spec.value ?? 0);
    if (time <= keys[0].time) return valueOut(type, keys[0].value);
    for (let i = 0; i + 1 < keys.length; i++) {
      const [a, b] = [keys[i], keys[i + 1]];
      if (time < b.time) return this.segmentValue(a, b, time);
    }
    return valueOut(type, keys[keys.length - 1].value);
  }
  segmentValue(a, b, time) {
    const type = this.propertyValueType;
    const outType = a.outInterpolation ?? KeyframeInterpolationType.LINEAR;
    const inType = b.inInterpolation ?? KeyframeInterpolationType.LINEAR;
    if (outType === KeyframeInterpolationType.HOLD || (typeof a.value === 'object' && !Array.isArray(a.value))) return valueOut(type, a.value);
    const dt = b.time - a.time;
    if (outType === KeyframeInterpolationType.LINEAR && inType === KeyframeInterpolationType.LINEAR) return interpolate(a.value, b.value, (time - a.time) / dt);
    const out = (index) => (outType === KeyframeInterpolationType.BEZIER ? (a.outEase ?? [])[index] ?? DEFAULT_EASE : null);
    const into = (index) => (inType === KeyframeInterpolationType.BEZIER ? (b.inEase ?? [])[index] ?? DEFAULT_EASE : null);
    if (!Array.isArray(a.value)) return bezierValue(time - a.time, dt, a.value, b.value, out(0), into(0));
    if (easeDimensions(type) === a.value.length) return a.value.map((v0, i) => bezierValue(time - a.time, dt, v0, b.value[i], out(i), into(i)));
    // One ease for a whole vector: it paces the way along the straight line between the keys.
    const length = distance(a.value, b.value);
    return length === 0 ? [...a.value] : interpolate(a.value, b.value, bezierValue(time - a.time, dt, 0, length, out(0), into(0)) / length);
  }
  valueAtTime(time, preExpression, depth = 0) {
    const before = this.keyedValueAtTime(time);
    if (preExpression === true || !this.expressionEnabled || this.expression === '') return before;
    try {
      return this.expressionResult(evaluateExpression({ code: this.expression, property: this, layer: this.layer, time, value: before, depth }));
    } catch {
      return before;
    }
  }
  // An expression's result in the property's own form, or After Effects' complaint.
  expressionResult(result) {
    const type = this.propertyValueType;
    if (type === PropertyValueType.TEXT_DOCUMENT) return valueOut(type, valueIn(this, result instanceof TextDocument ? result : String(result)));
    if (type === PropertyValueType.SHAPE) {
      if (!result || !Array.isArray(result.vertices)) throw new Error('Expression result must be a path (createPath)');
      return valueOut(type, valueIn(this, Shape.from(result)));
    }
    const wanted = type === PropertyValueType.OneD ? 1 : type === PropertyValueType.COLOR ? 4 : easeDimensions(type) === 3 || type === PropertyValueType.ThreeD_SPATIAL ? 3 : 2;
    const got = Array.isArray(result) ? result.length : typeof result === 'number' ? 1 : 0;
    const numbers = Array.isArray(result) ? result.every((entry) => typeof entry === 'number' && Number.isFinite(entry)) : Number.isFinite(result);
    if (!numbers || (got !== wanted && !(wanted === 3 && got === 2))) throw new Error(`Expression result must be of dimension ${wanted}, not ${got}`);
    return wanted === 1 ? result : valueIn(this, result);
  }
  get numKeys() {
    return (this.spec.keys ?? []).length;
  }
  get isTimeVarying() {
    return this.numKeys > 0 || (this.expressionEnabled && this.expression !== '');
  }
  key(index) {
    const key = Number.isInteger(index) ? (this.spec.keys ?? [])[index - 1] : undefined;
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
  // A key at the same time (within a frame's hundredth) takes the value, keeping its
  // interpolation and ease, as After Effects does. Answers nothing.
  setValueAtTime(time, value) {
    if (!this.canVaryOverTime) throw new Error(`After Effects error: ${this.name} can not vary over time`);
    this.storeKey(time, valueIn(this, value));
    changed();
  }
  storeKey(time, stored) {
    this.spec.keys = this.spec.keys ?? [];
    const same = this.spec.keys.find((key) => Math.abs(key.time - time) < 1e-4);
    if (same) same.value = stored;
    else this.spec.keys.push({ time: Number(time), value: stored });
    this.spec.keys.sort((a, b) => a.time - b.time);
    return this.spec.keys.findIndex((key) => Math.abs(key.time - time) < 1e-4) + 1;
  }
  setValuesAtTimes(times, values) {
    if (!Array.isArray(times) || !Array.isArray(values) || times.length !== values.length) {
      throw new Error('After Effects error: setValuesAtTimes takes two arrays of the same length');
    }
    if (!this.canVaryOverTime) throw new Error(`After Effects error: ${this.name} can not vary over time`);
    const stored = values.map((value) => valueIn(this, value));
    times.forEach((time, i) => this.storeKey(time, stored[i]));
    changed();
  }
  setValueAtKey(index, value) {
    const key = this.key(index);
    key.value = valueIn(this, value);
    changed();
  }
  // A key with the value the property has at that time; answers its index.
  addKey(time) {
    if (!this.canVaryOverTime) throw new Error(`After Effects error: ${this.name} can not vary over time`);
    const type = this.propertyValueType;
    const value = type === PropertyValueType.MARKER ? { comment: '', duration: 0, chapter: '' } : valueIn(this, this.keyedValueAtTime(time));
    const index = this.storeKey(time, value);
    changed();
    return index;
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
  // One KeyframeEase per dimension for TwoD and ThreeD properties, one for any other.
  checkedEase(eases, side) {
    const count = easeDimensions(this.propertyValueType);
    if (!Array.isArray(eases) || eases.length !== count) throw new Error(`After Effects error: ${side} temporal ease of ${this.name} needs ${count} KeyframeEase`);
    return eases.map((ease) => {
      if (!(ease instanceof KeyframeEase)) throw new Error(`After Effects error: ${side} temporal ease must be KeyframeEase objects`);
      if (!(ease.influence >= 0.1 && ease.influence <= 100)) throw new Error('After Effects error: influence must be in the range 0.1 to 100');
      if (!Number.isFinite(ease.speed)) throw new Error('After Effects error: speed must be a number');
      return { speed: ease.speed, influence: ease.influence };
    });
  }
  setTemporalEaseAtKey(index, inEase, outEase = inEase) {
    const key = this.key(index);
    const [checkedIn, checkedOut] = [this.checkedEase(inEase, 'in'), this.checkedEase(outEase, 'out')];
    key.inEase = checkedIn;
    key.outEase = checkedOut;
    changed();
  }
  easeAt(index, side) {
    const stored = this.key(index)[side];
    const count = easeDimensions(this.propertyValueType);
    return Array.from({ length: count }, (_, i) => new KeyframeEase((stored?.[i] ?? DEFAULT_EASE).speed, (stored?.[i] ?? DEFAULT_EASE).influence));
  }
  keyInTemporalEase(index) {
    return this.easeAt(index, 'inEase');
  }
  keyOutTemporalEase(index) {
    return this.easeAt(index, 'outEase');
  }
  get expression() {
    return this.spec.expression ?? '';
  }
  // The text is evaluated at once: one that fails is kept, switched off, with its error.
  // The empty text leaves the property without an expression.
  set expression(code) {
    if (!this.canSetExpression) throw new Error(`After Effects error: ${this.name} can not take an expression`);
    delete this.spec.expressionError;
    if (String(code) === '') {
      delete this.spec.expression;
      delete this.spec.expressionEnabled;
    } else {
      this.spec.expression = String(code);
      this.spec.expressionEnabled = true;
    }
    if (this.spec.expression !== undefined) {
      try {
        const time = this.currentTime;
        this.expressionResult(evaluateExpression({ code: this.spec.expression, property: this, layer: this.layer, time, value: this.keyedValueAtTime(time) }));
      } catch (error) {
        this.spec.expressionError = String(error.message);
        this.spec.expressionEnabled = false;
      }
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
