// The After Effects objects host.jsx uses, built over an in-memory project that comes
// from a JSON fixture (and is written back as JSON when the project is saved). Collections
// are 1-based, layers and groups carry their match names, and every change lands in the
// project's JSON record, which is also what an undo group snapshots and restores. Enum
// numbers are those of the community ExtendScript declarations (npm `types-for-adobe`).
import fs from 'node:fs';
import path from 'node:path';
import { encodePng } from './png.js';
import { onPropertyChange, Property } from './ae_properties.js';
import { INSTALLED_EFFECTS, INSTALLED_FONTS, layerGroups, MARKERS } from './ae_templates.js';
import { decompose, invert, multiply, parentMatrix, worldMatrix } from './ae_transform.js';

export { PropertyType, PropertyValueType, KeyframeInterpolationType, KeyframeEase, TextDocument, Shape, MarkerValue } from './ae_properties.js';

export const BlendingMode = {
  ADD: 5220, ALPHA_ADD: 5244, CLASSIC_COLOR_BURN: 5219, CLASSIC_COLOR_DODGE: 5225, CLASSIC_DIFFERENCE: 5234, COLOR: 5238, COLOR_BURN: 5218,
  COLOR_DODGE: 5224, DANCING_DISSOLVE: 5214, DARKEN: 5215, DARKER_COLOR: 5247, DIFFERENCE: 5233, DISSOLVE: 5213, DIVIDE: 5249, EXCLUSION: 5235,
  HARD_LIGHT: 5228, HARD_MIX: 5232, HUE: 5236, LIGHTEN: 5221, LIGHTER_COLOR: 5246, LINEAR_BURN: 5217, LINEAR_DODGE: 5223, LINEAR_LIGHT: 5229,
  LUMINESCENT_PREMUL: 5245, LUMINOSITY: 5239, MULTIPLY: 5216, NORMAL: 5212, OVERLAY: 5226, PIN_LIGHT: 5231, SATURATION: 5237, SCREEN: 5222,
  SILHOUETE_ALPHA: 5242, SILHOUETTE_LUMA: 5243, SOFT_LIGHT: 5227, STENCIL_ALPHA: 5240, STENCIL_LUMA: 5241, SUBTRACT: 5248, VIVID_LIGHT: 5230,
};
export const TrackMatteType = { NO_TRACK_MATTE: 5012, ALPHA: 5013, ALPHA_INVERTED: 5014, LUMA: 5015, LUMA_INVERTED: 5016 };
export const ParagraphJustification = {
  MULTIPLE_JUSTIFICATIONS: 7412, LEFT_JUSTIFY: 7413, RIGHT_JUSTIFY: 7414, CENTER_JUSTIFY: 7415, FULL_JUSTIFY_LASTLINE_LEFT: 7416,
  FULL_JUSTIFY_LASTLINE_RIGHT: 7417, FULL_JUSTIFY_LASTLINE_CENTER: 7418, FULL_JUSTIFY_LASTLINE_FULL: 7419,
};
export const UNDO_COMMAND = 16;

// The pixel aspects After Effects shows rounded, and the exact ratio it keeps for each.
const STORED_PIXEL_ASPECTS = new Map([[0.91, 0.909091], [1.09, 1.09402], [1.21, 1.21212], [1.33, 1.33333], [1.46, 1.45869]]);
const storedPixelAspect = (value) => STORED_PIXEL_ASPECTS.get(value) ?? value;

const LAYER_MATCH_NAMES = { text: 'ADBE Text Layer', shape: 'ADBE Vector Layer', camera: 'ADBE Camera Layer', light: 'ADBE Light Layer' };
const IMAGE_EXTENSIONS = new Set(['.png', '.jpg', '.jpeg', '.psd', '.tif', '.tiff', '.gif', '.webp']);
const IMPORTABLE = new Set([...IMAGE_EXTENSIONS, '.mov', '.mp4', '.wav', '.mp3', '.aif', '.ai', '.svg']);

export class File {
  constructor(target) {
    this.fsName = path.resolve(String(target));
    this.name = path.basename(this.fsName);
  }
  get exists() {
    return fs.existsSync(this.fsName);
  }
  get parent() {
    return new Folder(path.dirname(this.fsName));
  }
  copy(target) {
    fs.copyFileSync(this.fsName, target instanceof File ? target.fsName : String(target));
    return true;
  }
}

export class Folder {
  constructor(target) {
    this.fsName = path.resolve(String(target));
    this.name = path.basename(this.fsName);
  }
  get exists() {
    return fs.existsSync(this.fsName);
  }
  create() {
    fs.mkdirSync(this.fsName, { recursive: true });
    return true;
  }
}

export class ImportOptions {
  constructor(file) {
    this.file = file;
  }
}

let project = null;
let markDirty = () => {};
// With the fixture's `frameWriteDelayMs`, a saved frame's file holds only its first half
// when saveFrameToPng() returns and is finished that many milliseconds later, as After
// Effects may do.
let frameWriteDelayMs = 0;
onPropertyChange(() => markDirty());

// A solid's source, over the fixture record that holds its colour: the solid footage item's (as
// addSolid makes them), or the layer's own for a fixture's solid that names no item.
export class SolidSource {
  constructor(owner) {
    this.owner = owner;
  }
  get color() {
    return [...(this.owner.spec.color ?? [0.5, 0.5, 0.5])];
  }
  set color(value) {
    if (!Array.isArray(value) || value.length !== 3 || value.some((c) => typeof c !== 'number' || c < 0 || c > 1)) {
      throw new Error('After Effects error: a colour is three numbers from 0 to 1');
    }
    this.owner.spec.color = [...value];
    markDirty();
  }
}

export class Layer {
  constructor(spec, comp) {
    this.spec = spec;
    this.comp = comp;
    if (!spec.properties) spec.properties = [];
    for (const group of layerGroups(spec.type, spec.name)) {
      if (!spec.properties.some((entry) => entry.matchName === group.matchName)) {
        if (group.matchName === 'ADBE Transform Group') spec.properties.unshift(structuredClone(group));
        else spec.properties.push(structuredClone(group));
      }
    }
    this.groups = spec.properties.map((group) => new Property(group, this, this));
    if (spec.type === 'solid' && spec.sourceId === undefined) {
      this.solidSource = { name: spec.name, width: comp.width, height: comp.height, mainSource: new SolidSource(this) };
    }
  }
  get time() {
    return this.comp.time;
  }
  get id() {
    return this.spec.id;
  }
  get index() {
    return this.comp.layerList.indexOf(this) + 1;
  }
  get containingComp() {
    return this.comp;
  }
  get name() {
    return this.spec.name;
  }
  set name(value) {
    this.spec.name = String(value);
    markDirty();
  }
  get matchName() {
    return LAYER_MATCH_NAMES[this.spec.type] ?? 'ADBE AV Layer';
  }
  get nullLayer() {
    return this.spec.type === 'null';
  }
  get adjustmentLayer() {
    return this.spec.adjustment === true;
  }
  set adjustmentLayer(value) {
    this.spec.adjustment = Boolean(value);
    markDirty();
  }
  get source() {
    if (this.solidSource) return this.solidSource;
    if (this.spec.sourceId !== undefined) return project.itemById(this.spec.sourceId);
    return null;
  }
  get hasVideo() {
    return this.spec.type !== 'camera' && this.spec.type !== 'light';
  }
  flag(key, fallback) {
    return this.spec[key] === undefined ? fallback : this.spec[key];
  }
  setFlag(key, value) {
    this.spec[key] = Boolean(value);
    markDirty();
  }
  get threeDLayer() {
    return this.flag('threeD', false);
  }
  set threeDLayer(value) {
    this.setFlag('threeD', value);
  }
  get enabled() {
    return this.flag('enabled', true);
  }
  set enabled(value) {
    this.setFlag('enabled', value);
  }
  get solo() {
    return this.flag('solo', false);
  }
  set solo(value) {
    this.setFlag('solo', value);
  }
  get shy() {
    return this.flag('shy', false);
  }
  set shy(value) {
    this.setFlag('shy', value);
  }
  get locked() {
    return this.flag('locked', false);
  }
  set locked(value) {
    this.setFlag('locked', value);
  }
  get motionBlur() {
    return this.flag('motionBlur', false);
  }
  set motionBlur(value) {
    this.setFlag('motionBlur', value);
  }
  get blendingMode() {
    return this.spec.blendingMode ?? BlendingMode.NORMAL;
  }
  set blendingMode(value) {
    if (!Object.values(BlendingMode).includes(value)) throw new Error('After Effects error: bad blending mode');
    this.spec.blendingMode = value;
    markDirty();
  }
  get selected() {
    return this.spec.selected === true;
  }
  set selected(value) {
    this.spec.selected = Boolean(value);
  }
  get inPoint() {
    return this.spec.inPoint ?? this.startTime;
  }
  set inPoint(value) {
    this.spec.inPoint = Number(value);
    markDirty();
  }
  get outPoint() {
    return this.spec.outPoint ?? this.comp.duration;
  }
  set outPoint(value) {
    this.spec.outPoint = Number(value);
    markDirty();
  }
  // Moving the start moves the layer's in and out points with it.
  get startTime() {
    return this.spec.startTime ?? 0;
  }
  set startTime(value) {
    const shift = Number(value) - this.startTime;
    this.spec.inPoint = this.inPoint + shift;
    this.spec.outPoint = this.outPoint + shift;
    this.spec.startTime = Number(value);
    markDirty();
  }
  get parent() {
    return this.spec.parentId === undefined ? null : this.comp.layerList.find((layer) => layer.id === this.spec.parentId) ?? null;
  }
  // Setting the parent keeps the layer where it is: its transform takes the offset from
  // the new parent (setParentWithJump keeps the values and lets the layer jump). The
  // offset is worked out from the values under any expressions.
  set parent(layer) {
    const next = this.checkedParent(layer);
    const time = this.comp.time;
    const before = worldMatrix(this, time, true);
    this.linkParent(next);
    this.counterbalance(multiply(invert(parentMatrix(next, time, true)), before));
    markDirty();
  }
  setParentWithJump(layer = null) {
    this.linkParent(this.checkedParent(layer));
    markDirty();
  }
  checkedParent(layer) {
    if (layer === null || layer === undefined) return null;
    if (!(layer instanceof Layer) || layer.comp !== this.comp || layer === this) throw new Error('After Effects error: bad parent layer');
    for (let up = layer; up; up = up.parent) if (up === this) throw new Error('After Effects error: parenting would make a loop');
    return layer;
  }
  linkParent(layer) {
    if (layer === null) delete this.spec.parentId;
    else this.spec.parentId = layer.id;
  }
  // Writes position, scale and rotation that give `matrix` at the current time; keyed ones
  // move every key by the same offset (a scale by the same ratio).
  counterbalance(matrix) {
    const transform = this.property('ADBE Transform Group');
    const time = this.comp.time;
    const parts = decompose(matrix, transform.property('ADBE Anchor Point').keyedValueAtTime(time));
    const round = (n) => Math.round(n * 1e6) / 1e6;
    const shift = (matchName, next) => {
      const property = transform.property(matchName);
      if (!property) return;
      const now = property.keyedValueAtTime(time);
      const moved = (value) => (Array.isArray(value) ? value.map((entry, i) => (i < 2 ? round(next(entry, now[i], i)) : entry)) : round(next(value, now)));
      if (property.numKeys === 0) property.spec.value = moved(property.spec.value);
      else for (const key of property.spec.keys) key.value = moved(key.value);
    };
    shift('ADBE Position', (value, current, i) => value + parts.position[i] - current);
    shift('ADBE Scale', (value, current, i) => (current === 0 ? value : (value * parts.scale[i]) / current));
    shift('ADBE Rotate Z', (value, current) => value + parts.rotation - current);
  }
  get numProperties() {
    return this.groups.length;
  }
  property(key) {
    return typeof key === 'number' ? this.groups[key - 1] ?? null : this.groups.find((g) => g.name === key || g.matchName === key) ?? null;
  }
  get parentProperty() {
    return null;
  }
  get selectedProperties() {
    const found = [];
    for (const group of this.groups) group.collectSelected(found);
    return found;
  }
  remove() {
    for (const child of this.comp.layerList) {
      if (child.spec.parentId === this.id) delete child.spec.parentId;
      if (child.spec.trackMatteId === this.id) delete child.spec.trackMatteId;
    }
    this.comp.layerList.splice(this.comp.layerList.indexOf(this), 1);
    this.comp.syncLayers();
    markDirty();
  }
  duplicate() {
    const spec = structuredClone(this.spec);
    spec.id = project.nextId();
    delete spec.selected;
    const copy = makeLayer(spec, this.comp);
    this.comp.layerList.splice(this.index - 1, 0, copy);
    this.comp.syncLayers();
    markDirty();
    return copy;
  }
  // Moves the layer within its comp's list, with `place(list)` giving the new position.
  move(place) {
    const list = this.comp.layerList;
    list.splice(list.indexOf(this), 1);
    list.splice(place(list), 0, this);
    this.comp.syncLayers();
    markDirty();
  }
  moveToBeginning() {
    this.move(() => 0);
  }
  moveToEnd() {
    this.move((list) => list.length);
  }
  moveBefore(layer) {
    this.move((list) => list.indexOf(layer));
  }
  moveAfter(layer) {
    this.move((list) => list.indexOf(layer) + 1);
  }
}

// A layer with a source and pixels (footage, solid, comp, text, shape, null), as opposed
// to a camera or a light: only these take a track matte and have source bounds.
export class AVLayer extends Layer {
  get width() {
    return this.source?.width ?? (this.spec.type === 'null' ? 100 : this.comp.width);
  }
  get height() {
    return this.source?.height ?? (this.spec.type === 'null' ? 100 : this.comp.height);
  }
  get trackMatteLayer() {
    return this.spec.trackMatteId === undefined ? null : this.comp.layerList.find((layer) => layer.id === this.spec.trackMatteId) ?? null;
  }
  get hasTrackMatte() {
    return this.trackMatteLayer !== null;
  }
  get isTrackMatte() {
    return this.comp.layerList.some((layer) => layer.spec.trackMatteId === this.id);
  }
  // The type stays when the matte is removed; NO_TRACK_MATTE removes it and resets the type.
  get trackMatteType() {
    return this.spec.trackMatteType ?? TrackMatteType.NO_TRACK_MATTE;
  }
  set trackMatteType(type) {
    if (!Object.values(TrackMatteType).includes(type)) throw new Error('After Effects error: bad track matte type');
    if (type === TrackMatteType.NO_TRACK_MATTE) {
      delete this.spec.trackMatteId;
      delete this.spec.trackMatteType;
    } else {
      this.spec.trackMatteType = type;
    }
    markDirty();
  }
  // The matte may be any other AV layer of the comp; null removes the matte and sets the
  // type; a layer with NO_TRACK_MATTE changes nothing.
  setTrackMatte(layer, type) {
    if (!Object.values(TrackMatteType).includes(type)) throw new Error('After Effects error: bad track matte type');
    if (layer === null) {
      delete this.spec.trackMatteId;
      if (type === TrackMatteType.NO_TRACK_MATTE) delete this.spec.trackMatteType;
      else this.spec.trackMatteType = type;
      markDirty();
      return;
    }
    if (!(layer instanceof AVLayer) || layer.comp !== this.comp || layer === this) throw new Error('After Effects error: bad track matte layer');
    if (type === TrackMatteType.NO_TRACK_MATTE) return;
    this.spec.trackMatteId = layer.id;
    this.spec.trackMatteType = type;
    markDirty();
  }
  removeTrackMatte() {
    delete this.spec.trackMatteId;
    markDirty();
  }
  // The layer's bounds in its own space. Text is measured with a simple font model (a
  // glyph half the font size wide, lines 1.2 font sizes apart, the baseline at y 0);
  // shapes give the box around their rectangles and ellipses; others their source's size.
  sourceRectAtTime(time = this.comp.time, extents = false) {
    if (this.spec.type === 'text') {
      const text = this.property('ADBE Text Properties').property('ADBE Text Document').valueAtTime(time, false);
      const lines = String(text.text).split(/\r\n|\r|\n/);
      const size = text.fontSize;
      const width = Math.max(...lines.map((line) => line.length)) * size * 0.5 + Math.max(0, Math.max(...lines.map((line) => line.length)) - 1) * (text.tracking / 1000) * size;
      const height = size * 0.72 + (lines.length - 1) * size * 1.2;
      const justification = text.justification;
      const left = justification === ParagraphJustification.CENTER_JUSTIFY ? -width / 2 : justification === ParagraphJustification.RIGHT_JUSTIFY ? -width : 0;
      return { top: -size * 0.72, left, width, height };
    }
    if (this.spec.type === 'shape') {
      const boxes = [];
      const visit = (group) => {
        for (let i = 1; i <= group.numProperties; i++) {
          const item = group.property(i);
          const prefix = { 'ADBE Vector Shape - Rect': 'ADBE Vector Rect ', 'ADBE Vector Shape - Ellipse': 'ADBE Vector Ellipse ' }[item.matchName];
          if (prefix) {
            const [w, h] = item.property(`${prefix}Size`).valueAtTime(time, false);
            const [x, y] = item.property(`${prefix}Position`).valueAtTime(time, false);
            boxes.push([x - w / 2, y - h / 2, x + w / 2, y + h / 2]);
          } else if (item.numProperties > 0) visit(item);
          if (extents && item.matchName === 'ADBE Vector Graphic - Stroke' && boxes.length > 0) {
            const half = item.property('ADBE Vector Stroke Width').valueAtTime(time, false) / 2;
            for (const box of boxes) box.splice(0, 4, box[0] - half, box[1] - half, box[2] + half, box[3] + half);
          }
        }
      };
      visit(this.property('ADBE Root Vectors Group'));
      if (boxes.length === 0) return { top: 0, left: 0, width: 0, height: 0 };
      const [left, top] = [Math.min(...boxes.map((b) => b[0])), Math.min(...boxes.map((b) => b[1]))];
      return { top, left, width: Math.max(...boxes.map((b) => b[2])) - left, height: Math.max(...boxes.map((b) => b[3])) - top };
    }
    return { top: 0, left: 0, width: this.width, height: this.height };
  }
}

const makeLayer = (spec, comp) => (spec.type === 'camera' || spec.type === 'light' ? new Layer(spec, comp) : new AVLayer(spec, comp));

class Item {
  constructor(spec) {
    this.spec = spec;
  }
  get id() {
    return this.spec.id;
  }
  get name() {
    return this.spec.name;
  }
  set name(value) {
    this.spec.name = String(value);
    markDirty();
  }
  get comment() {
    return this.spec.comment ?? '';
  }
  set comment(value) {
    this.spec.comment = String(value);
    markDirty();
  }
  get parentFolder() {
    return this.spec.folder ? project.itemById(this.spec.folder) : project.rootFolder;
  }
  set parentFolder(folder) {
    if (!(folder instanceof FolderItem)) throw new Error('After Effects error: parentFolder must be a folder');
    for (let up = folder; up && !up.isRoot; up = up.parentFolder) if (up === this) throw new Error('After Effects error: a folder can not hold itself');
    if (folder.isRoot) delete this.spec.folder;
    else this.spec.folder = folder.id;
    markDirty();
  }
  // Removing an item removes what it holds and every layer that shows it.
  remove() {
    if (this instanceof FolderItem) for (const child of [...this.contents]) child.remove();
    for (const comp of project.itemList.filter((item) => item instanceof CompItem)) {
      for (const layer of [...comp.layerList]) if (layer.spec.sourceId === this.id) layer.remove();
    }
    project.itemList.splice(project.itemList.indexOf(this), 1);
    project.syncItems();
    markDirty();
  }
}

export class FootageItem extends Item {
  get typeName() {
    return 'Footage';
  }
  get file() {
    return this.spec.file ? new File(this.spec.file) : null;
  }
  get width() {
    return this.spec.width ?? 0;
  }
  get height() {
    return this.spec.height ?? 0;
  }
  get duration() {
    return this.spec.duration ?? 0;
  }
  get hasVideo() {
    return this.spec.width !== undefined;
  }
  get mainSource() {
    return this.spec.solid === true ? new SolidSource(this) : null;
  }
  // The item keeps its id and its layers; only its file changes.
  replace(file) {
    if (!file.exists) throw new Error(`After Effects error: file ${file.fsName} does not exist`);
    this.spec.file = file.fsName;
    this.spec.name = file.name;
    markDirty();
  }
}

export class FolderItem extends Item {
  get typeName() {
    return 'Folder';
  }
  get contents() {
    return project.itemList.filter((item) => (item.spec.folder ?? null) === (this.isRoot ? null : this.id));
  }
  get numItems() {
    return this.contents.length;
  }
  item(index) {
    return this.contents[index - 1] ?? null;
  }
}

class LayerCollection {
  constructor(comp) {
    this.comp = comp;
  }
  insert(spec) {
    const layer = makeLayer({ id: project.nextId(), ...spec }, this.comp);
    this.comp.layerList.unshift(layer);
    this.comp.syncLayers();
    markDirty();
    return layer;
  }
  add(item) {
    if (!(item instanceof FootageItem || item instanceof CompItem)) throw new Error('After Effects error: can only add footage or a composition');
    if (item === this.comp) throw new Error('After Effects error: a composition can not hold itself');
    return this.insert({ name: item.name, type: 'footage', sourceId: item.id });
  }
  addNull() {
    return this.insert({ name: 'Null 1', type: 'null' });
  }
  addText(text) {
    return this.insert({ name: String(text ?? 'Text'), type: 'text' });
  }
  // A solid layer over a new solid footage item, which goes into the project's Solids folder.
  addSolid(color, name, width, height, pixelAspect = 1) {
    if (!Array.isArray(color) || color.length !== 3) throw new Error('After Effects error: a solid colour is [r, g, b]');
    if (!(Number.isInteger(width) && width >= 1 && width <= 30000 && Number.isInteger(height) && height >= 1 && height <= 30000)) {
      throw new Error('After Effects error: a solid needs a width and a height from 1 to 30000');
    }
    const folder = project.itemList.find((item) => item instanceof FolderItem && item.name === 'Solids' && !item.spec.folder) ??
      project.addItem(FolderItem, { type: 'folder', name: 'Solids' });
    const item = project.addItem(FootageItem, { type: 'footage', name: String(name), solid: true, color: [...color], width, height, pixelAspect, folder: folder.id });
    return this.insert({ name: String(name), type: 'solid', sourceId: item.id });
  }
  addShape() {
    return this.insert({ name: 'Shape Layer 1', type: 'shape' });
  }
  // The layers at these indices move into a new comp of this comp's size; one layer of
  // that comp takes the place of the topmost. Links to layers left behind are cut.
  precompose(indices, name) {
    const comp = this.comp;
    const moving = [...new Set(indices)].sort((a, b) => a - b).map((index) => comp.layer(index));
    if (moving.length === 0 || moving.some((layer) => !layer)) throw new Error('After Effects error: bad layer indices');
    const inner = project.addItem(CompItem, { type: 'comp', name: String(name), width: comp.width, height: comp.height,
      pixelAspect: comp.pixelAspect, duration: comp.duration, frameRate: comp.frameRate });
    const ids = new Set(moving.map((layer) => layer.id));
    const at = moving[0].index - 1;
    for (const layer of moving) {
      for (const key of ['parentId', 'trackMatteId']) if (layer.spec[key] !== undefined && !ids.has(layer.spec[key])) delete layer.spec[key];
    }
    for (const layer of comp.layerList) {
      if (ids.has(layer.id)) continue;
      if (ids.has(layer.spec.parentId)) delete layer.spec.parentId;
      if (ids.has(layer.spec.trackMatteId)) delete layer.spec.trackMatteId;
    }
    inner.layerList = moving.map((layer) => makeLayer(layer.spec, inner));
    inner.syncLayers();
    comp.layerList = comp.layerList.filter((layer) => !ids.has(layer.id));
    comp.layerList.splice(at, 0, makeLayer({ id: project.nextId(), name: String(name), type: 'footage', sourceId: inner.id }, comp));
    comp.syncLayers();
    markDirty();
    return inner;
  }
  addCamera(name) {
    return this.insert({ name: String(name), type: 'camera', threeD: true });
  }
  addLight(name) {
    return this.insert({ name: String(name), type: 'light', threeD: true });
  }
}

export class CompItem extends Item {
  constructor(spec) {
    super(spec);
    spec.layers = spec.layers ?? [];
    spec.markers = spec.markers ?? structuredClone(MARKERS);
    this.markers = new Property(spec.markers, null, this);
    this.layerList = spec.layers.map((layer) => makeLayer(layer, this));
    this.layers = new LayerCollection(this);
  }
  syncLayers() {
    this.spec.layers = this.layerList.map((layer) => layer.spec);
  }
  // The comp's own markers.
  get markerProperty() {
    return this.markers;
  }
  get typeName() {
    return 'Composition';
  }
  setting(key, fallback) {
    return this.spec[key] ?? fallback;
  }
  change(key, value, valid) {
    if (!valid) throw new Error(`After Effects error: bad value for ${key}`);
    this.spec[key] = value;
    markDirty();
  }
  get width() {
    return this.setting('width', 1920);
  }
  set width(value) {
    this.change('width', value, Number.isInteger(value) && value >= 4 && value <= 30000);
  }
  get height() {
    return this.setting('height', 1080);
  }
  set height(value) {
    this.change('height', value, Number.isInteger(value) && value >= 4 && value <= 30000);
  }
  get pixelAspect() {
    return this.setting('pixelAspect', 1);
  }
  set pixelAspect(value) {
    this.change('pixelAspect', storedPixelAspect(value), value >= 0.01 && value <= 100);
  }
  get frameRate() {
    return this.setting('frameRate', 24);
  }
  set frameRate(value) {
    // ItemCollection.addComp() in the scripting guide: a frame rate from 1.0 to 99.0.
    this.change('frameRate', value, value >= 1 && value <= 99);
  }
  get frameDuration() {
    return 1 / this.frameRate;
  }
  get duration() {
    return this.setting('duration', 10);
  }
  set duration(value) {
    this.change('duration', value, value > 0 && value <= 10800);
  }
  get bgColor() {
    return [...this.setting('bgColor', [0, 0, 0])];
  }
  set bgColor(value) {
    this.change('bgColor', [...value], Array.isArray(value) && value.length === 3);
  }
  get workAreaStart() {
    return this.setting('workAreaStart', 0);
  }
  set workAreaStart(value) {
    this.change('workAreaStart', value, value >= 0 && value < this.duration);
  }
  get workAreaDuration() {
    return this.setting('workAreaDuration', this.duration - this.workAreaStart);
  }
  set workAreaDuration(value) {
    this.change('workAreaDuration', value, value > 0 && this.workAreaStart + value <= this.duration + 1e-9);
  }
  get time() {
    return this.spec.time ?? 0;
  }
  set time(value) {
    this.spec.time = Number(value);
  }
  get numLayers() {
    return this.layerList.length;
  }
  layer(index) {
    return typeof index === 'number' ? this.layerList[index - 1] ?? null : this.layerList.find((l) => l.name === index) ?? null;
  }
  get selectedLayers() {
    return this.layerList.filter((layer) => layer.selected);
  }
  // A copy with its own ids, named "<name> 2"; parent and matte links point inside the copy.
  duplicate() {
    const spec = structuredClone(this.spec);
    spec.id = project.nextId();
    spec.name = `${this.name} 2`;
    const ids = new Map();
    spec.layers.forEach((layer, i) => {
      ids.set(layer.id, spec.id + 1 + i);
      layer.id = spec.id + 1 + i;
    });
    for (const layer of spec.layers) {
      for (const key of ['parentId', 'trackMatteId']) if (layer[key] !== undefined) layer[key] = ids.get(layer[key]);
    }
    const copy = new CompItem(spec);
    project.itemList.push(copy);
    project.syncItems();
    markDirty();
    return copy;
  }
  openInViewer() {
    project.spec.activeItem = this.id;
    return this;
  }
  // A quarter-size frame: the background plus one band per enabled layer that moves
  // with time, lit as bright as the layer's opacity at that time.
  saveFrameToPng(time, file) {
    const width = Math.max(1, Math.round(this.width / 4));
    const height = Math.max(1, Math.round(this.height / 4));
    const bands = this.layerList.filter((layer) => layer.enabled && layer.hasVideo);
    const shift = Math.round((time / this.duration) * width);
    const levels = bands.map((layer) => {
      const opacity = layer.property('ADBE Transform Group')?.property('ADBE Opacity');
      return opacity ? Math.max(0, Math.min(100, opacity.valueAtTime(time))) / 100 : 1;
    });
    const png = encodePng(width, height, (x, y) => {
      const band = Math.floor((y * Math.max(1, bands.length)) / height);
      const lit = bands.length > 0 && (x + shift) % width < width / 3;
      const level = levels[band] ?? 1;
      return lit ? [Math.round(20 + 180 * level), Math.round(24 + (36 + 40 * band) * level), Math.round(30 + 60 * level)] : [20, 24, 30];
    });
    fs.mkdirSync(path.dirname(file.fsName), { recursive: true });
    if (frameWriteDelayMs > 0) {
      const half = Math.floor(png.length / 2);
      fs.writeFileSync(file.fsName, png.subarray(0, half));
      setTimeout(() => {
        try {
          fs.appendFileSync(file.fsName, png.subarray(half));
        } catch {
          // The folder went away with the test that asked for the frame.
        }
      }, frameWriteDelayMs);
      return;
    }
    fs.writeFileSync(file.fsName, png);
  }
}

export class Project {
  constructor(spec, file) {
    this.spec = spec;
    this.file = file;
    this.dirty = false;
    this.itemList = (spec.items ?? []).map((item) => Project.makeItem(item));
    this.rootFolder = new FolderItem({ id: 0, name: 'Root' });
    this.rootFolder.isRoot = true;
    this.items = {
      addComp: (name, width, height, pixelAspect, duration, frameRate) => this.addItem(CompItem,
        { type: 'comp', name, width, height, pixelAspect: storedPixelAspect(pixelAspect), duration, frameRate }),
      addFolder: (name) => this.addItem(FolderItem, { type: 'folder', name: String(name) }),
    };
  }
  static makeItem(spec) {
    if (spec.type === 'comp') return new CompItem(spec);
    if (spec.type === 'folder') return new FolderItem(spec);
    return new FootageItem(spec);
  }
  syncItems() {
    this.spec.items = this.itemList.map((entry) => entry.spec);
  }
  nextId() {
    const ids = [0];
    for (const item of this.itemList) {
      ids.push(item.id);
      if (item instanceof CompItem) for (const layer of item.layerList) ids.push(layer.id);
    }
    return Math.max(...ids) + 1;
  }
  addItem(Kind, spec) {
    if (Kind === CompItem && !(Number.isInteger(spec.width) && spec.width >= 4 && Number.isInteger(spec.height) && spec.height >= 4 &&
      spec.duration > 0 && spec.frameRate >= 1 && spec.frameRate <= 99)) {
      throw new Error('After Effects error: bad composition settings');
    }
    const item = new Kind({ id: this.nextId(), ...spec });
    this.itemList.push(item);
    this.syncItems();
    markDirty();
    return item;
  }
  importFile(options) {
    const file = options.file;
    const extension = path.extname(file.fsName).toLowerCase();
    if (!file.exists) throw new Error(`After Effects error: file ${file.fsName} does not exist`);
    if (!IMPORTABLE.has(extension)) throw new Error(`After Effects error: the file format of ${file.name} is not supported`);
    const still = IMAGE_EXTENSIONS.has(extension) ? { width: 1920, height: 1080 } : {};
    return this.addItem(FootageItem, { type: 'footage', name: file.name, file: file.fsName, ...still });
  }
  itemById(id) {
    return this.itemList.find((item) => item.id === id) ?? null;
  }
  get numItems() {
    return this.itemList.length;
  }
  item(index) {
    return this.itemList[index - 1] ?? null;
  }
  get activeItem() {
    return this.spec.activeItem === undefined ? null : this.itemById(this.spec.activeItem);
  }
  save(file) {
    if (file) this.file = file;
    fs.mkdirSync(path.dirname(this.file.fsName), { recursive: true });
    fs.writeFileSync(this.file.fsName, JSON.stringify(this.spec, null, 1));
    this.dirty = false;
  }
  // Keeps the named comps and every item they use; removes the rest.
  reduceProject(comps) {
    const keep = new Set();
    const visit = (item) => {
      if (!item || keep.has(item.id)) return;
      keep.add(item.id);
      if (item instanceof CompItem) for (const layer of item.layerList) if (layer.spec.sourceId !== undefined) visit(this.itemById(layer.spec.sourceId));
      if (item.spec.folder) visit(this.itemById(item.spec.folder));
    };
    for (const comp of comps) visit(comp);
    this.itemList = this.itemList.filter((item) => keep.has(item.id));
    this.syncItems();
    markDirty();
  }
}

// The `app` object over a fixture; `events` records undo groups and opened files. An undo
// group remembers the project as it was before it; Edit > Undo brings that back.
export const createApp = ({ fixture, noProject = false, scriptError = false, record }) => {
  frameWriteDelayMs = fixture.frameWriteDelayMs ?? 0;
  const projectFrom = (spec, projectPath) => {
    project = new Project(spec, projectPath ? new File(projectPath) : null);
    markDirty = () => {
      project.dirty = true;
    };
    return project;
  };
  if (!noProject) projectFrom(structuredClone(fixture.project), fixture.project.path ?? null);
  const undoStack = [];
  let groupDepth = 0;
  let before = null;
  const app = {
    version: fixture.aeVersion ?? '24.0x1',
    effects: INSTALLED_EFFECTS.map(({ displayName, matchName, category }) => ({ displayName, matchName, category, version: '1.0' })),
    fonts: { allFonts: [...new Set(INSTALLED_FONTS.map((font) => font.familyName))].map((family) => INSTALLED_FONTS.filter((font) => font.familyName === family)) },
    beginUndoGroup(name) {
      record({ event: 'undo.begin', name });
      if (groupDepth++ === 0 && project) before = { name, text: JSON.stringify(project.spec) };
    },
    // An end without its begin is an error, as in After Effects.
    endUndoGroup() {
      record({ event: 'undo.end' });
      if (groupDepth === 0) throw new Error('After Effects error: endUndoGroup was called without a matching beginUndoGroup');
      if (--groupDepth === 0 && before && project && JSON.stringify(project.spec) !== before.text) undoStack.push({ ...before, file: project.file });
      if (groupDepth === 0) before = null;
    },
    findMenuCommandId(name) {
      return name === 'Undo' ? UNDO_COMMAND : 0;
    },
    executeCommand(id) {
      if (id !== UNDO_COMMAND) return;
      const last = undoStack.pop();
      if (!last) return;
      record({ event: 'undo', name: last.name });
      const restored = projectFrom(JSON.parse(last.text), null);
      restored.file = last.file;
      restored.dirty = true;
    },
    open(file) {
      return projectFrom(JSON.parse(fs.readFileSync(file.fsName, 'utf8')), file.fsName);
    },
  };
  Object.defineProperty(app, 'project', {
    get() {
      if (scriptError) {
        const error = new Error('After Effects error: the project could not be read');
        error.line = 42;
        throw error;
      }
      return noProject ? null : project;
    },
  });
  return app;
};
