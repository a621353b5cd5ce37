// The After Effects objects host.jsx uses, built over an in-memory project that comes
// from a JSON fixture (and is written back as JSON when the project is saved). Collections
// are 1-based, layers and groups carry their match names, and every change lands in the
// project's JSON spec, which is also what an undo group snapshots and restores.
import fs from 'node:fs';
import path from 'node:path';
import { encodePng } from './png.js';
import { onPropertyChange, Property } from './ae_properties.js';
import { INSTALLED_EFFECTS, INSTALLED_FONTS, layerGroups, MARKERS } from './ae_templates.js';

export { PropertyType, PropertyValueType, KeyframeInterpolationType, TextDocument, Shape, MarkerValue } from './ae_properties.js';

export const BlendingMode = { NORMAL: 5212, ADD: 5220, MULTIPLY: 5216, SCREEN: 5219, OVERLAY: 5223 };
export const TrackMatteType = { NO_TRACK_MATTE: 5012, ALPHA: 5013, ALPHA_INVERTED: 5014, LUMA: 5015, LUMA_INVERTED: 5016 };
export const UNDO_COMMAND = 16;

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

// A solid's source: one object per layer, whose colour is the layer's own.
export class SolidSource {
  constructor(layer) {
    this.layer = layer;
  }
  get color() {
    return [...(this.layer.spec.color ?? [0.5, 0.5, 0.5])];
  }
  set color(value) {
    if (!Array.isArray(value) || value.length !== 3 || value.some((c) => typeof c !== 'number' || c < 0 || c > 1)) {
      throw new Error('After Effects error: a colour is three numbers from 0 to 1');
    }
    this.layer.spec.color = [...value];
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
    if (spec.type === 'solid') this.solidSource = { name: spec.name, width: comp.width, height: comp.height, mainSource: new SolidSource(this) };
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
  set parent(layer) {
    if (layer === null) {
      delete this.spec.parentId;
    } else {
      if (!(layer instanceof Layer) || layer.comp !== this.comp || layer === this) throw new Error('After Effects error: bad parent layer');
      for (let up = layer; up; up = up.parent) if (up === this) throw new Error('After Effects error: parenting would make a loop');
      this.spec.parentId = layer.id;
    }
    markDirty();
  }
  get trackMatteLayer() {
    return this.spec.trackMatteId === undefined ? null : this.comp.layerList.find((layer) => layer.id === this.spec.trackMatteId) ?? null;
  }
  get trackMatteType() {
    return this.spec.trackMatteType ?? TrackMatteType.NO_TRACK_MATTE;
  }
  // The matte may be any other layer of the comp; a matte layer is hidden from the render.
  setTrackMatte(layer, type) {
    if (!(layer instanceof Layer) || layer.comp !== this.comp || layer === this) throw new Error('After Effects error: bad track matte layer');
    if (!Object.values(TrackMatteType).includes(type) || type === TrackMatteType.NO_TRACK_MATTE) throw new Error('After Effects error: bad track matte type');
    this.spec.trackMatteId = layer.id;
    this.spec.trackMatteType = type;
    markDirty();
  }
  removeTrackMatte() {
    delete this.spec.trackMatteId;
    delete this.spec.trackMatteType;
    markDirty();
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
      if (child.spec.trackMatteId === this.id) child.removeTrackMatte();
    }
    this.comp.layerList.splice(this.comp.layerList.indexOf(this), 1);
    this.comp.syncLayers();
    markDirty();
  }
  duplicate() {
    const spec = structuredClone(this.spec);
    spec.id = project.nextId();
    delete spec.selected;
    const copy = new Layer(spec, this.comp);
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
    const layer = new Layer({ id: project.nextId(), ...spec }, this.comp);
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
  addSolid(color, name, width, height) {
    const solid = this.insert({ name: String(name), type: 'solid', color: [...color] });
    if (width) solid.solidSource.width = width;
    if (height) solid.solidSource.height = height;
    return solid;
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
      if (!layer.spec.trackMatteId) delete layer.spec.trackMatteType;
    }
    for (const layer of comp.layerList) {
      if (ids.has(layer.id)) continue;
      if (ids.has(layer.spec.parentId)) delete layer.spec.parentId;
      if (ids.has(layer.spec.trackMatteId)) layer.removeTrackMatte();
    }
    inner.layerList = moving.map((layer) => new Layer(layer.spec, inner));
    inner.syncLayers();
    comp.layerList = comp.layerList.filter((layer) => !ids.has(layer.id));
    comp.layerList.splice(at, 0, new Layer({ id: project.nextId(), name: String(name), type: 'footage', sourceId: inner.id }, comp));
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
    this.layerList = spec.layers.map((layer) => new Layer(layer, this));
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
    this.change('pixelAspect', value, value > 0 && value <= 100);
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
      addComp: (name, width, height, pixelAspect, duration, frameRate) => this.addItem(CompItem, { type: 'comp', name, width, height, pixelAspect, duration, frameRate }),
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
    endUndoGroup() {
      record({ event: 'undo.end' });
      if (groupDepth === 0) return;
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
