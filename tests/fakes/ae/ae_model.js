// The After Effects objects host.jsx uses, built over an in-memory project that comes
// from a JSON fixture (and is written back as JSON when the project is saved).
import fs from 'node:fs';
import path from 'node:path';
import { encodePng } from './png.js';

export const PropertyType = { PROPERTY: 6212, INDEXED_GROUP: 6213, NAMED_GROUP: 6214 };

const LAYER_MATCH_NAMES = { text: 'ADBE Text Layer', shape: 'ADBE Vector Layer', camera: 'ADBE Camera Layer', light: 'ADBE Light Layer' };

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

export class SolidSource {}

export class Property {
  constructor(spec, parent, index) {
    this.spec = spec;
    this.parentProperty = parent;
    this.propertyIndex = index;
    this.matchName = spec.matchName;
    this.name = spec.name ?? spec.matchName;
    this.children = (spec.properties ?? []).map((child, i) => new Property(child, this, i + 1));
    this.propertyType = spec.properties ? PropertyType.NAMED_GROUP : PropertyType.PROPERTY;
    this.canSetExpression = !spec.properties;
    this.selected = spec.selected === true;
  }
  get numProperties() {
    return this.children.length;
  }
  property(key) {
    return typeof key === 'number' ? this.children[key - 1] ?? null : this.children.find((c) => c.name === key || c.matchName === key) ?? null;
  }
  get value() {
    return this.spec.value ?? 0;
  }
  setValue(value) {
    this.spec.value = value;
    markDirty();
  }
  get expression() {
    return this.spec.expression ?? '';
  }
  set expression(code) {
    this.spec.expression = String(code);
    markDirty();
  }
  get expressionEnabled() {
    return this.spec.expressionEnabled ?? (this.spec.expression ?? '') !== '';
  }
  get numKeys() {
    return (this.spec.keys ?? []).length;
  }
  keyTime(index) {
    return this.spec.keys[index - 1];
  }
  get selectedKeys() {
    return this.spec.selectedKeys ?? [];
  }
  collectSelected(found) {
    if (this.selected) found.push(this);
    for (const child of this.children) child.collectSelected(found);
    return found;
  }
}

const DEFAULT_TRANSFORM = {
  matchName: 'ADBE Transform Group',
  name: 'Transform',
  properties: [
    { matchName: 'ADBE Anchor Point', name: 'Anchor Point', value: [0, 0] },
    { matchName: 'ADBE Position', name: 'Position', value: [960, 540] },
    { matchName: 'ADBE Scale', name: 'Scale', value: [100, 100] },
    { matchName: 'ADBE Rotate Z', name: 'Rotation', value: 0 },
    { matchName: 'ADBE Opacity', name: 'Opacity', value: 100 },
  ],
};

let project = null;
let markDirty = () => {};

export class Layer {
  constructor(spec, comp) {
    this.spec = spec;
    this.comp = comp;
    if (!spec.properties) spec.properties = [];
    if (!spec.properties.some((group) => group.matchName === 'ADBE Transform Group')) spec.properties.unshift(structuredClone(DEFAULT_TRANSFORM));
    this.groups = spec.properties.map((group, i) => new Property(group, this, i + 1));
  }
  get id() {
    return this.spec.id;
  }
  get index() {
    return this.comp.layerList.indexOf(this) + 1;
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
  get source() {
    if (this.spec.type === 'solid') return { mainSource: new SolidSource() };
    if (this.spec.sourceId !== undefined) return project.itemById(this.spec.sourceId);
    return null;
  }
  get threeDLayer() {
    return this.spec.threeD === true;
  }
  get enabled() {
    return this.spec.enabled !== false;
  }
  set enabled(value) {
    this.spec.enabled = Boolean(value);
    markDirty();
  }
  get selected() {
    return this.spec.selected === true;
  }
  set selected(value) {
    this.spec.selected = Boolean(value);
  }
  get inPoint() {
    return this.spec.inPoint ?? 0;
  }
  get outPoint() {
    return this.spec.outPoint ?? this.comp.duration;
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
    this.comp.layerList.splice(this.comp.layerList.indexOf(this), 1);
    this.comp.spec.layers = this.comp.layerList.map((layer) => layer.spec);
    markDirty();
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
}

export class FootageItem extends Item {
  get typeName() {
    return 'Footage';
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
  add(spec) {
    const layer = new Layer({ id: project.nextId(), ...spec }, this.comp);
    this.comp.layerList.unshift(layer);
    this.comp.spec.layers = this.comp.layerList.map((entry) => entry.spec);
    markDirty();
    return layer;
  }
  addNull() {
    return this.add({ name: 'Null', type: 'null' });
  }
  addText(text) {
    return this.add({ name: String(text ?? 'Text'), type: 'text' });
  }
  addSolid(color, name) {
    return this.add({ name: String(name), type: 'solid', color });
  }
}

export class CompItem extends Item {
  constructor(spec) {
    super(spec);
    spec.layers = spec.layers ?? [];
    this.layerList = spec.layers.map((layer) => new Layer(layer, this));
    this.layers = new LayerCollection(this);
  }
  get typeName() {
    return 'Composition';
  }
  get width() {
    return this.spec.width ?? 1920;
  }
  get height() {
    return this.spec.height ?? 1080;
  }
  get frameRate() {
    return this.spec.frameRate ?? 24;
  }
  get duration() {
    return this.spec.duration ?? 10;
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
  openInViewer() {
    project.spec.activeItem = this.id;
    return this;
  }
  // A quarter-size frame: the background plus one band per enabled layer that moves
  // with time, so frames at different times differ.
  saveFrameToPng(time, file) {
    const width = Math.max(1, Math.round(this.width / 4));
    const height = Math.max(1, Math.round(this.height / 4));
    const bands = this.layerList.filter((layer) => layer.enabled);
    const shift = Math.round((time / this.duration) * width);
    const png = encodePng(width, height, (x, y) => {
      const band = Math.floor((y * Math.max(1, bands.length)) / height);
      const lit = bands.length > 0 && (x + shift) % width < width / 3;
      return lit ? [200, 60 + 40 * band, 90] : [20, 24, 30];
    });
    fs.mkdirSync(path.dirname(file.fsName), { recursive: true });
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
    this.items = { addComp: (name, width, height, aspect, duration, frameRate) => this.addComp({ name, width, height, duration, frameRate }) };
  }
  static makeItem(spec) {
    if (spec.type === 'comp') return new CompItem(spec);
    if (spec.type === 'folder') return new FolderItem(spec);
    return new FootageItem(spec);
  }
  nextId() {
    const ids = [0];
    for (const item of this.itemList) {
      ids.push(item.id);
      if (item instanceof CompItem) for (const layer of item.layerList) ids.push(layer.id);
    }
    return Math.max(...ids) + 1;
  }
  addComp(spec) {
    const item = new CompItem({ id: this.nextId(), type: 'comp', ...spec });
    this.itemList.push(item);
    this.spec.items = this.itemList.map((entry) => entry.spec);
    markDirty();
    return item;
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
    this.spec.items = this.itemList.map((item) => item.spec);
    markDirty();
  }
}

// The `app` object over a fixture; `events` records undo groups and opened files.
export const createApp = ({ fixture, noProject = false, scriptError = false, record }) => {
  const projectFrom = (spec, projectPath) => {
    project = new Project(spec, projectPath ? new File(projectPath) : null);
    markDirty = () => {
      project.dirty = true;
    };
    return project;
  };
  if (!noProject) projectFrom(structuredClone(fixture.project), fixture.project.path ?? null);
  const app = {
    version: fixture.aeVersion ?? '24.0x1',
    beginUndoGroup(name) {
      record({ event: 'undo.begin', name });
    },
    endUndoGroup() {
      record({ event: 'undo.end' });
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
