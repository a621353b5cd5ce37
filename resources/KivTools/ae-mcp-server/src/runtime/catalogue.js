// The tools this runtime offers: one row per tool with its description, its input schema and
// the catalogue facts the desktop reads (`_meta.kiv`). Every other list of tool names (the
// panel's dispatch and undo lists, the core's, the page's labels, the harness script's
// routes) follows this one. Internal tools serve the desktop itself and are never offered
// to the agent.

// Schema parts. Objects take only the keys they list, so a misspelt key is refused.
const str = { type: 'string' };
const num = { type: 'number' };
const int = { type: 'integer' };
const bool = { type: 'boolean' };
const anyValue = {};
const oneOf = (...values) => ({ type: 'string', enum: values });
const list = (items, extra = {}) => ({ type: 'array', items, ...extra });
const obj = (properties = {}, required = [], extra = {}) => ({
  type: 'object',
  properties,
  ...(required.length > 0 ? { required } : {}),
  additionalProperties: false,
  ...extra,
});
const pair = list(num, { minItems: 2, maxItems: 2 });
const color = list({ type: 'number', minimum: 0, maximum: 1 }, { minItems: 3, maxItems: 3 });
const percent = { type: 'number', minimum: 0, maximum: 100 };
const position = { type: 'integer', minimum: 1 };

// What a schema accepts, in words for refusals, where its listing carries no description
// (selectors appear in almost every tool, and each tool's description already names them).
const forms = new WeakMap();
const described = (schema, form) => {
  forms.set(schema, form);
  return schema;
};
export const acceptedForm = (schema) => schema?.description ?? forms.get(schema);

// Selectors name things of the open project, as read tools report them.
const compSelector = described(obj({ id: int, name: str }, [], { minProperties: 1 }), '{"id": n} or {"name": "…"}');
const itemSelector = described(obj({ id: int, name: str }, [], { minProperties: 1 }), '{"id": n} or {"name": "…"}');
const layerSelector = described(obj({ id: int, index: position, name: str }, [], { minProperties: 1 }), '{"id": n}, {"index": n} or {"name": "…"}');
const layerOrNone = described({ ...layerSelector, type: ['object', 'null'] }, '{"id": n}, {"index": n} or {"name": "…"}, or null for none');
// "Root" names the project panel's top level.
const folderSelector = { ...itemSelector, type: ['object', 'string'], pattern: '^Root$', description: '{"id": n}, {"name": "…"} or "Root"' };
const maskSelector = { ...layerSelector, type: ['object', 'integer', 'string'], minimum: 1, minLength: 1,
  description: 'a mask\'s 1-based index or name, or {"index"} or {"name"}' };
const propertySelector = {
  type: ['string', 'object'],
  minLength: 1,
  properties: { matchNamePath: list({ type: ['string', 'integer'] }, { minItems: 1 }), matchName: str, name: str },
  additionalProperties: false,
  minProperties: 1,
  description: '{"matchNamePath": [...]}, {"matchName"}, {"name"} or a path text like "Transform > Opacity"',
};
// A target without a comp means the active composition.
const compTarget = obj({ comp: compSelector }, ['comp']);
const layerTarget = obj({ comp: compSelector, layer: layerSelector }, ['layer']);
const ownerTarget = obj({ comp: compSelector, layer: layerSelector });
const propertyTarget = obj({ comp: compSelector, layer: layerSelector, property: propertySelector }, ['layer', 'property']);
const pathTarget = obj({ comp: compSelector, layer: layerSelector, property: propertySelector }, ['layer']);
// The older way to name a comp, kept for the desktop's own callers.
const compName = { type: 'string', description: 'the comp\'s name (older form of target.comp)' };
// After Effects takes a comp frame rate from 1 to 99 frames per second.
const frameRate = { type: 'number', minimum: 1, maximum: 99, description: 'a frame rate from 1 to 99 frames per second' };

const LAYER_TYPES = ['solid', 'text', 'shape', 'null', 'adjustment', 'camera', 'light'];
const BLEND_MODES = ['normal', 'add', 'multiply', 'screen', 'overlay'];
const INTERPOLATIONS = ['linear', 'bezier', 'hold', 'easyEase', 'easyEaseIn', 'easyEaseOut'];
const MATTE_TYPES = ['alpha', 'alphaInverted', 'luma', 'lumaInverted'];
const JUSTIFICATIONS = ['left', 'right', 'center', 'fullJustifyLastLineLeft', 'fullJustifyLastLineRight',
  'fullJustifyLastLineCenter', 'fullJustifyLastLineFull'];
const interpolation = oneOf(...INTERPOLATIONS);
const ease = obj({ speed: num, influence: { type: 'number', minimum: 0.1, maximum: 100 } }, ['speed', 'influence']);
const key = obj({ time: num, value: anyValue, interpolation, easeIn: ease, easeOut: ease }, ['time', 'value']);
const shapePath = obj({ vertices: list(pair), inTangents: list(pair), outTangents: list(pair), closed: bool }, ['vertices']);
const pathKey = obj({ time: num, path: shapePath, interpolation }, ['time', 'path']);

// The most tiles one view_frames sheet holds.
export const SHEET_TILES = 12;

// The largest batch_ops call: a longer one is refused before any of it runs.
export const BATCH_LIMIT = 500;

const SELECTORS = 'Comps, layers and items are named by {"id"}, {"index"} (layers) or {"name"}, as read tools report them.';
const EASING = 'interpolation is "linear", "bezier", "hold", or "easyEase", "easyEaseIn", "easyEaseOut" (After Effects\' easy ease); easeIn and easeOut {"speed", "influence" (0.1 to 100 %)} set the ease of every dimension.';
const CHANGE = 'Runs in one undo group, reads the result back and answers evidence.verified.';

// name, description, input schema, kiv facts:
// - changesProject: the tool changes the project and runs in one undo group; readOnlyWhen
//   {argument: [values]} names the calls of such a tool that only read;
// - runsIn "runtime": answered by this runtime (media, status), never a panel job of its own;
// - batchable false: batch_ops refuses it (as it does internal and runtime tools);
// - readRoots: the desktop hands the call the folders Kiv may read; pathArguments are held to them
//   (a nested one as "frames[].image" or "reference.image");
// - invalidatesProjectInfo: the open project's own facts (file, path, items) change with it;
// - additive / idempotent: whether it only adds, and whether a repeat changes nothing more.
const TOOLS = [
  ['kiv_runtime_status', 'Runtime and panel connection status.', obj({ healthOnly: bool }),
    { runsIn: 'runtime', category: 'status', area: 'runtime', internal: true }],
  ['kiv_reference_snapshot', 'Compositions and layers for the reference panel.', obj({ compName }),
    { category: 'references', area: 'project', internal: true }],
  ['kiv_reference_layers', 'Layers of one composition for the reference panel.', obj({ compName }, ['compName']),
    { category: 'references', area: 'project', internal: true }],
  ['kiv_reference_resolve', 'Reads references again and marks the ones that went stale.', obj({ refs: list({ type: 'object' }) }, ['refs']),
    { category: 'references', area: 'project', internal: true }],
  ['get_project_info', 'Name, path and state of the open project.', obj(),
    { displayName: 'Project info', category: 'read', area: 'project', brief: 'Open project facts', tier: 'core', resident: true }],
  ['get_project', 'The open project at the requested detail.', obj({ detail: str }),
    { displayName: 'Project', category: 'read', area: 'project', brief: 'Open project', tier: 'core' }],
  ['get_active_context', 'Active composition, time and selection.', obj(),
    { displayName: 'Active context', category: 'read', area: 'comp', brief: 'What is selected now', tier: 'core', resident: true }],
  ['get_comp_tree', 'A composition and its layers.', obj({ compName, target: compTarget, detail: oneOf('summary', 'with-expressions', 'full') }),
    { displayName: 'Comp tree', category: 'read', area: 'comp', brief: 'Layers of a comp', tier: 'core' }],
  ['get_project_tree', 'Folders and items of the project.', obj(),
    { displayName: 'Project tree', category: 'read', area: 'project', brief: 'Project panel items', tier: 'core' }],
  ['find_layer', 'Finds layers by name.', obj({ target: compTarget, name: str, matchMode: oneOf('exact', 'contains') }, ['name']),
    { displayName: 'Find layer', category: 'read', area: 'layer', brief: 'Layers by name', tier: 'core' }],
  ['get_layer_property_tree', 'Property groups and properties of a layer (target {comp, layer}; compName or compId with layerIndex or layerId name it the older way); scope reads one top-level group.',
    obj({ target: layerTarget, compName, compId: int, layerIndex: position, layerId: int,
      scope: oneOf('all', 'transform', 'effects', 'masks', 'text', 'contents', 'audio'), includeValues: bool,
      includeExpressions: bool, includeKeyframes: bool, maxDepth: { type: 'integer', minimum: 1 } }),
    { displayName: 'Property tree', category: 'read', area: 'layer', brief: 'Properties of a layer', tier: 'core' }],
  ['find_project_item', 'Finds a project item by name or id.', obj({ item: itemSelector, type: oneOf('composition', 'footage', 'folder') }, ['item']),
    { displayName: 'Find item', category: 'read', area: 'project', brief: 'Item by name', tier: 'core' }],
  ['get_comp', 'Settings of one composition.', obj({ compName, target: compTarget }),
    { displayName: 'Comp', category: 'read', area: 'comp', brief: 'Comp settings', tier: 'core', resident: true }],
  ['get_layer', 'Settings and transform of one layer.', obj({ target: layerTarget }, ['target']),
    { displayName: 'Layer', category: 'read', area: 'layer', brief: 'Layer settings', tier: 'core', resident: true }],
  ['proof_comp', 'Delivery checks of one composition.', obj({ compName, target: compTarget }),
    { displayName: 'Proof comp', category: 'check', area: 'comp', brief: 'Delivery checks', tier: 'core' }],
  ['open_comp', 'Opens a composition in the viewer.', obj({ target: compTarget }, ['target']),
    { displayName: 'Open comp', category: 'navigate', area: 'comp', brief: 'Show a comp', tier: 'core', affects: ['viewer'] }],
  ['select_layers', 'Selects layers of a composition.', obj({ target: compTarget, layers: list(layerSelector), mode: oneOf('replace', 'add') }, ['layers']),
    { displayName: 'Select layers', category: 'navigate', area: 'layer', brief: 'Select layers', tier: 'core', affects: ['selection'] }],
  ['execute_raw_jsx', 'Runs an ExtendScript text in After Effects in one undo group.', obj({ script: str }, ['script']),
    { batchable: false, idempotent: false, displayName: 'Run JSX', category: 'write', area: 'project', brief: 'Run a script', tier: 'advanced',
      changesProject: true, affects: ['project'], risk: 'high', summaryTemplate: 'Ran a script in After Effects' }],
  ['save_project', 'Saves the project, to a new path when one is given.', obj({ path: str }),
    { batchable: false, invalidatesProjectInfo: true, displayName: 'Save project', category: 'write', area: 'project', brief: 'Save', tier: 'core',
      changesProject: true, affects: ['project-file'], risk: 'medium', summaryTemplate: 'Saved the project' }],
  ['open_project', 'Opens a project file.', obj({ path: str }, ['path']),
    { batchable: false, invalidatesProjectInfo: true, displayName: 'Open project', category: 'write', area: 'project', brief: 'Open a project', tier: 'core',
      changesProject: true, affects: ['project'], risk: 'medium' }],
  ['reduce_project', 'Removes items the named compositions do not use.', obj({ compNames: list(str, { minItems: 1 }) }, ['compNames']),
    { batchable: false, invalidatesProjectInfo: true, displayName: 'Reduce project', category: 'write', area: 'project', brief: 'Remove unused items', tier: 'advanced',
      changesProject: true, affects: ['project'], risk: 'high' }],
  ['project_checkpoint', 'Saves the project and keeps a copy of the file as a checkpoint.', obj({ label: str }),
    { batchable: false, invalidatesProjectInfo: true, additive: true, displayName: 'Checkpoint', category: 'write', area: 'project', brief: 'Checkpoint copy', tier: 'core',
      changesProject: true, affects: ['project-file'], risk: 'low' }],
  ['render_comp', 'Renders frames of a composition into a movie beside the saved project.', obj({ compName, target: compTarget, fps: { type: 'number', exclusiveMinimum: 0 } }),
    { runsIn: 'runtime', displayName: 'Render comp', category: 'media', area: 'render', brief: 'Render a preview', tier: 'core', affects: ['files'] }],
  ['review_motion', 'Frames of a composition at even times for review.', obj({ compName, target: compTarget, frames: { type: 'integer', minimum: 1 } }),
    { runsIn: 'runtime', readRoots: true, displayName: 'Review motion', category: 'media', area: 'render', brief: 'Frames for review', tier: 'core', affects: ['files'] }],
  ['analyze_audio', 'Loudness and length of an audio file.', obj({ path: str }, ['path']),
    { runsIn: 'runtime', readRoots: true, pathArguments: ['path'], displayName: 'Analyze audio', category: 'media', area: 'audio', brief: 'Audio facts', tier: 'core', affects: ['files'] }],
  ['snapshot_sheet', 'One contact sheet of frames of a composition.', obj({ compName, target: compTarget, frames: { type: 'integer', minimum: 1, maximum: 36 } }),
    { runsIn: 'runtime', readRoots: true, displayName: 'Snapshot sheet', category: 'media', area: 'render', brief: 'Contact sheet', tier: 'core', affects: ['files'] }],
  ['check_ae_connection', 'Whether After Effects and the Kiv panel are connected, and which project is open.', obj(),
    { runsIn: 'runtime', displayName: 'Check AE connection', category: 'status', area: 'runtime', brief: 'Is After Effects connected', tier: 'core', resident: true }],
  ['load_ae_tools', 'Loads After Effects tools by name before their first call; from the next step on they can be called, with their input schemas.',
    obj({ names: list(str, { minItems: 1 }) }, ['names']),
    { runsIn: 'runtime', displayName: 'Load AE tools', category: 'status', area: 'runtime', brief: 'Load tools by name', tier: 'core', resident: true }],
  ['find', `Finds compositions, footage, folders and layers whose names contain the query (matchMode "exact" for whole names); kind narrows to "composition", "footage", "folder" or "layer"; target.comp searches one comp's layers. ${SELECTORS}`,
    obj({ query: str, kind: oneOf('composition', 'footage', 'folder', 'layer'), matchMode: oneOf('contains', 'exact'), target: compTarget }, ['query']),
    { displayName: 'Find', category: 'read', area: 'project', brief: 'Items and layers by name', tier: 'core', resident: true }],
  ['list_installed', 'Effects (display and match names) and fonts (family, style, PostScript name) installed in After Effects; kind "effects" or "fonts", query filters.',
    obj({ kind: oneOf('all', 'effects', 'fonts'), query: str }),
    { displayName: 'List installed', category: 'read', area: 'project', brief: 'Installed effects and fonts', tier: 'core' }],
  ['get_path', `A mask or shape path of a layer (vertices, tangents, closed): target.property names it, or mask names a mask, or the layer's only path. time reads it at a time. ${SELECTORS}`,
    obj({ target: pathTarget, mask: maskSelector, time: num }, ['target']),
    { displayName: 'Get path', category: 'read', area: 'shape', brief: 'Mask or shape path', tier: 'core' }],
  ['get_shape_contents', `The contents of a shape layer: groups, paths, fills and strokes with their values and match-name paths. ${SELECTORS}`,
    obj({ target: layerTarget, maxDepth: { type: 'integer', minimum: 1 } }, ['target']),
    { displayName: 'Get shape', category: 'read', area: 'shape', brief: 'Shape layer contents', tier: 'core' }],
  ['view_frames', `Shows frames as image files and answers their paths: one tile is its own image, several make one contact sheet (sheetPath), each tile scaled into the first one's size. frames: a comp frame {"comp", "time"} (comp defaults to target.comp, else the active comp), a local PNG or JPEG {"image": absolute path}, or a video frame {"video": absolute path, "time": seconds into it}, each with an optional label. range {"comp", "start", "end", "count"} adds count evenly spaced frames, both ends included. reference (an absolute image path, or {"image", "label"}) comes first. At most ${SHEET_TILES} tiles in all, the reference counting as one; times with target.comp is the older form of frames. detail and verbose are taken for callers of the desktop's own view_frames and change nothing here. ${SELECTORS}`,
    obj({
      frames: list(obj({ comp: compSelector, time: { type: 'number', minimum: 0 }, image: { type: 'string', minLength: 1 }, video: { type: 'string', minLength: 1 }, label: str }), { minItems: 1, maxItems: SHEET_TILES }),
      range: obj({ comp: compSelector, start: { type: 'number', minimum: 0 }, end: { type: 'number', minimum: 0 }, count: { type: 'integer', minimum: 2, maximum: SHEET_TILES } }, ['start', 'end', 'count']),
      reference: { type: ['string', 'object'], minLength: 1, properties: { image: { type: 'string', minLength: 1 }, label: str }, required: ['image'],
        additionalProperties: false, description: 'an image\'s absolute path or {"image": path, "label": text}' },
      target: compTarget, times: list(num, { minItems: 1 }), detail: oneOf('low', 'high'), verbose: bool,
    }),
    { runsIn: 'runtime', readRoots: true, pathArguments: ['frames[].image', 'frames[].video', 'reference', 'reference.image'],
      displayName: 'View frames', category: 'media', area: 'render', brief: 'Frames as images', tier: 'core', resident: true, affects: ['files'] }],
  ['set_property', `Sets one property of a layer: value, keyframes [{"time", "value", "interpolation", "easeIn", "easeOut"}], interpolation for all its keys, or expression ("" removes it). target.property is {"matchNamePath": [...]}, {"matchName"}, {"name"} or a path text like "Transform > Opacity". Colours are [r, g, b] from 0 to 1; Source Text takes a text or {text, font, fontSize, fillColor}. A keyframed property takes keyframes, or value with removeKeyframes true. ${EASING} ${CHANGE}`,
    obj({ target: propertyTarget, value: anyValue, keyframes: list(key, { minItems: 1 }), interpolation,
      expression: str, removeKeyframes: bool }, ['target']),
    { displayName: 'Set property', category: 'write', area: 'property', brief: 'Value, keyframes or expression', tier: 'core', resident: true,
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Set a property in After Effects' }],
  ['set_layer', `Changes the layer itself: name, enabled, solo, shy, locked, threeD, motionBlur, parent (a layer selector, or null), startTime, inPoint, outPoint (seconds), blendMode ("normal", "add", "multiply", "screen", "overlay"); action "delete" deletes it. ${CHANGE}`,
    obj({ target: layerTarget, action: oneOf('delete'), name: str, enabled: bool, solo: bool, shy: bool, locked: bool, threeD: bool, motionBlur: bool,
      parent: layerOrNone, startTime: num, inPoint: num, outPoint: num, blendMode: oneOf(...BLEND_MODES) }, ['target']),
    { displayName: 'Set layer', category: 'write', area: 'layer', brief: 'Layer switches, timing, parent', tier: 'core', resident: true,
      changesProject: true, affects: ['project'], risk: 'medium', summaryTemplate: 'Changed a layer in After Effects' }],
  ['create_layer', `Creates a layer at the top of a comp: type "solid", "text", "shape", "null", "adjustment", "camera" or "light", with name, text (text layers) and color [r, g, b] (solids). ${CHANGE}`,
    obj({ target: compTarget, type: oneOf(...LAYER_TYPES), name: str, text: str, color }, ['type']),
    { additive: true, displayName: 'Create layer', category: 'write', area: 'layer', brief: 'New layer', tier: 'core', resident: true,
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Created a layer in After Effects' }],
  ['create_composition', `Creates a composition: name, width and height in pixels (1920 × 1080), duration in seconds (10), frameRate (30), pixelAspect (1), folder, open. A name in use is refused. ${CHANGE}`,
    obj({ name: str, width: { type: 'integer', minimum: 4, maximum: 30000 }, height: { type: 'integer', minimum: 4, maximum: 30000 },
      duration: { type: 'number', exclusiveMinimum: 0 }, frameRate, pixelAspect: { type: 'number', exclusiveMinimum: 0 },
      folder: folderSelector, open: bool }, ['name']),
    { additive: true, displayName: 'Create composition', category: 'write', area: 'comp', brief: 'New comp', tier: 'core', resident: true,
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Created a composition in After Effects' }],
  ['delete_composition', `Deletes a composition and the layers that show it in other comps. ${CHANGE}`,
    obj({ target: compTarget }, ['target']),
    { displayName: 'Delete composition', category: 'write', area: 'comp', brief: 'Delete a comp', tier: 'core',
      changesProject: true, affects: ['project'], risk: 'high', summaryTemplate: 'Deleted a composition in After Effects' }],
  ['import_asset', `Imports a file (absolute path) as footage, optionally named, into a folder, and as a layer of addToComp. ${CHANGE}`,
    obj({ path: str, name: str, folder: folderSelector, addToComp: compSelector }, ['path']),
    { readRoots: true, pathArguments: ['path'], additive: true, displayName: 'Import asset', category: 'write', area: 'footage', brief: 'Import a file', tier: 'core', resident: true,
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Imported a file into After Effects' }],
  ['replace_footage', `Points a footage item at another file (absolute path); its layers keep their settings. ${CHANGE}`,
    obj({ item: itemSelector, path: str }, ['item', 'path']),
    { readRoots: true, pathArguments: ['path'], displayName: 'Replace footage', category: 'write', area: 'footage', brief: 'Swap a footage file', tier: 'core',
      changesProject: true, affects: ['project'], risk: 'medium', summaryTemplate: 'Replaced footage in After Effects' }],
  ['manage_folder', `Project panel folders: action "create" (name, parent), "rename" (folder, name), "move" (items into folder; "Root" for the top) or "delete" (an empty folder). ${CHANGE}`,
    obj({ action: oneOf('create', 'rename', 'move', 'delete'), folder: folderSelector, name: str, parent: folderSelector, items: list(itemSelector) }, ['action']),
    { idempotent: false, displayName: 'Manage folder', category: 'write', area: 'project', brief: 'Project folders', tier: 'core',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Organised project folders in After Effects' }],
  ...['solid', 'text', 'shape', 'null'].map((type) => [`create_${type}_layer`,
    `Creates a ${type} layer at the top of a comp (create_layer with type "${type}")${type === 'text' ? ', with its text' : ''}${type === 'solid' ? ', with color [r, g, b]' : ''}. ${CHANGE}`,
    obj({ target: compTarget, name: str, ...(type === 'text' ? { text: str } : {}), ...(type === 'solid' ? { color } : {}) }),
    { displayName: `Create ${type} layer`, category: 'write', area: 'layer', brief: `New ${type} layer`, tier: 'extended', additive: true,
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: `Created a ${type} layer in After Effects` }]),
  ...['camera', 'light'].map((type) => [`create_${type}`, `Creates a ${type} layer at the top of a comp. ${CHANGE}`,
    obj({ target: compTarget, name: str }),
    { displayName: `Create ${type}`, category: 'write', area: 'layer', brief: `New ${type}`, tier: 'extended', additive: true,
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: `Created a ${type} in After Effects` }]),
  ['set_text', `Sets the text of a text layer's Source Text. ${CHANGE}`, obj({ target: layerTarget, text: str }, ['target', 'text']),
    { displayName: 'Set text', category: 'write', area: 'text', brief: 'Text of a text layer', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Changed text in After Effects' }],
  ['set_text_style', `Sets the style of a text layer: font (a PostScript name from list_installed), fontSize, fillColor [r, g, b], justification, tracking. ${CHANGE}`,
    obj({ target: layerTarget, font: str, fontSize: { type: 'number', exclusiveMinimum: 0 }, fillColor: color, justification: oneOf(...JUSTIFICATIONS),
      tracking: num }, ['target']),
    { displayName: 'Set text style', category: 'write', area: 'text', brief: 'Font, size, colour', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Styled text in After Effects' }],
  ['add_text_animator', `Adds a text animator with one range selector to a text layer: properties {opacity, position, scale, rotation, tracking, fillColor} and range {start, end, offset} in percent; keyframe its values afterwards with set_property. ${CHANGE}`,
    obj({ target: layerTarget, name: str,
      properties: obj({ opacity: percent, position: list(num, { minItems: 2, maxItems: 3 }), scale: list(num, { minItems: 2, maxItems: 3 }), rotation: num, tracking: num,
        fillColor: color }, [], { minProperties: 1 }),
      range: obj({ start: percent, end: percent, offset: { type: 'number', minimum: -100, maximum: 100 } }) }, ['target', 'properties']),
    { additive: true, displayName: 'Add text animator', category: 'write', area: 'text', brief: 'Animate text per character', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Added a text animator in After Effects' }],
  ['apply_expression', `Sets the expression of one property ("" removes it); target.property as for set_property. ${CHANGE}`,
    obj({ target: propertyTarget, expression: str }, ['target', 'expression']),
    { displayName: 'Apply expression', category: 'write', area: 'property', brief: 'Expression on a property', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Applied an expression in After Effects' }],
  ['set_layer_parent', `Parents a layer to another layer of its comp (a selector), or clears it with null. ${CHANGE}`,
    obj({ target: layerTarget, parent: layerOrNone }, ['target']),
    { displayName: 'Set parent', category: 'write', area: 'layer', brief: 'Parent a layer', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Parented a layer in After Effects' }],
  ['set_layer_timing', `Moves a layer in time (startTime) or trims it (inPoint, outPoint), in seconds. ${CHANGE}`,
    obj({ target: layerTarget, startTime: num, inPoint: num, outPoint: num }, ['target']),
    { displayName: 'Set layer timing', category: 'write', area: 'layer', brief: 'Layer start and trims', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Retimed a layer in After Effects' }],
  ['duplicate_layer', `Duplicates a layer above itself, optionally with a new name. ${CHANGE}`, obj({ target: layerTarget, name: str }, ['target']),
    { additive: true, displayName: 'Duplicate layer', category: 'write', area: 'layer', brief: 'Copy a layer', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Duplicated a layer in After Effects' }],
  ['add_effect_with_params', `Adds an installed effect (matchName or display name from list_installed_effects) to a layer and sets its parameters, params {parameter name or matchName: value}. ${CHANGE}`,
    obj({ target: layerTarget, effect: str, params: { type: 'object', additionalProperties: true, description: '{parameter name or matchName: value}' } }, ['target', 'effect']),
    { additive: true, displayName: 'Add effect', category: 'write', area: 'effect', brief: 'Effect with parameters', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Added an effect in After Effects' }],
  ['list_installed_effects', 'Effects installed in After Effects (display name, match name, category); query filters.', obj({ query: str }),
    { displayName: 'List installed effects', category: 'read', area: 'effect', brief: 'Installed effects', tier: 'extended' }],
  ['create_mask', `Adds a mask to a layer: rect [left, top, width, height] in layer pixels, or vertices [[x, y], …] with optional tangents and closed; name names it. ${CHANGE}`,
    obj({ target: layerTarget, rect: list(num, { minItems: 4, maxItems: 4 }), vertices: list(pair, { minItems: 1 }), inTangents: list(pair), outTangents: list(pair),
      closed: bool, name: str }, ['target']),
    { additive: true, displayName: 'Create mask', category: 'write', area: 'shape', brief: 'New mask', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Added a mask in After Effects' }],
  ['set_comp_settings', `Changes a comp's name, width, height, pixelAspect, duration, frameRate or bgColor [r, g, b]. ${CHANGE}`,
    obj({ target: compTarget, name: str, width: { type: 'integer', minimum: 4, maximum: 30000 }, height: { type: 'integer', minimum: 4, maximum: 30000 },
      pixelAspect: { type: 'number', exclusiveMinimum: 0 }, duration: { type: 'number', exclusiveMinimum: 0 }, frameRate, bgColor: color }, ['target']),
    { displayName: 'Set comp settings', category: 'write', area: 'comp', brief: 'Comp size, length, rate', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'medium', summaryTemplate: 'Changed comp settings in After Effects' }],
  ['set_work_area', `Sets a comp's work area from start to end, in seconds. ${CHANGE}`, obj({ target: compTarget, start: num, end: num }, ['start', 'end']),
    { displayName: 'Set work area', category: 'write', area: 'comp', brief: 'Work area', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Set the work area in After Effects' }],
  ['set_current_time', 'Moves a comp\'s current time (the time indicator) to a time in seconds.', obj({ target: compTarget, time: num }, ['time']),
    { displayName: 'Set current time', category: 'navigate', area: 'comp', brief: 'Time indicator', tier: 'extended', affects: ['viewer'] }],
  ['list_footage', 'Footage items of the project with their files and folders.', obj(),
    { displayName: 'List footage', category: 'read', area: 'footage', brief: 'Footage items', tier: 'extended' }],
  ['get_layer_info', 'Settings and transform of one layer (as get_layer).', obj({ target: layerTarget }, ['target']),
    { displayName: 'Layer info', category: 'read', area: 'layer', brief: 'Layer settings', tier: 'extended' }],
  ['get_comp_summary', 'A composition and its layers (as get_comp_tree).', obj({ target: compTarget, detail: oneOf('summary', 'with-expressions', 'full') }),
    { displayName: 'Comp summary', category: 'read', area: 'comp', brief: 'Layers of a comp', tier: 'extended' }],
  ['reorder_layers', `Moves one layer to ("top", "bottom" or an index), or before or after another layer. ${CHANGE}`,
    obj({ target: layerTarget, to: { type: ['string', 'integer'], pattern: '^(top|bottom)$', minimum: 1, description: '"top", "bottom" or a 1-based index' },
      before: layerSelector, after: layerSelector }, ['target']),
    { displayName: 'Reorder layers', category: 'write', area: 'layer', brief: 'Layer order', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Reordered layers in After Effects' }],
  ['batch_rename_layers', `Renames several layers of a comp: renames [{"layer": selector, "name": "…"}]. ${CHANGE}`,
    obj({ target: compTarget, renames: list(obj({ layer: layerSelector, name: str }, ['layer', 'name']), { minItems: 1 }) }, ['renames']),
    { displayName: 'Rename layers', category: 'write', area: 'layer', brief: 'Rename many layers', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Renamed layers in After Effects' }],
  ['stagger_layers_or_keyframes', `Staggers layers (mode "layers"): each of layers starts step seconds after the one before, the first at start (or where it starts). ${CHANGE}`,
    obj({ target: compTarget, mode: oneOf('layers'), layers: list(layerSelector, { minItems: 1 }), step: num, start: num }, ['layers', 'step']),
    { displayName: 'Stagger', category: 'write', area: 'layer', brief: 'Offset layer starts', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Staggered layers in After Effects' }],
  ['split_layer', `Splits a layer at a time: it ends there and a duplicate above it starts there. ${CHANGE}`,
    obj({ target: layerTarget, time: num }, ['target', 'time']),
    { additive: true, displayName: 'Split layer', category: 'write', area: 'layer', brief: 'Cut a layer in two', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Split a layer in After Effects' }],
  ['duplicate_comp', `Duplicates a composition with its layers, optionally with a new name. ${CHANGE}`,
    obj({ target: compTarget, name: str }, ['target']),
    { additive: true, displayName: 'Duplicate comp', category: 'write', area: 'comp', brief: 'Copy a comp', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Duplicated a composition in After Effects' }],
  ['clone_comp_structure', `A new composition with another's settings and layer stack (names, types, order, parents, timing, switches) but no keyframes, expressions, effects or masks. ${CHANGE}`,
    obj({ target: compTarget, name: str }, ['target']),
    { additive: true, displayName: 'Clone comp structure', category: 'write', area: 'comp', brief: 'Empty copy of a comp', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Cloned a comp structure in After Effects' }],
  ['add_texture_layers', `Lays a texture over each of targets (layer selectors): a layer of it right above each target, blended (blendMode, "overlay"), at opacity (100) and matted to the target's alpha. The texture is path (an image file, imported once) or texture (a footage item). ${CHANGE}`,
    obj({ target: compTarget, targets: list(layerSelector), path: str, texture: itemSelector, blendMode: oneOf(...BLEND_MODES), opacity: percent }, ['targets']),
    { readRoots: true, pathArguments: ['path'], additive: true, displayName: 'Add texture layers', category: 'write', area: 'layer', brief: 'Texture over layers', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Added texture layers in After Effects' }],
  ['set_viewer', 'Shows a composition in the viewer, at a time in seconds when one is given.', obj({ target: compTarget, time: num }, ['target']),
    { displayName: 'Set viewer', category: 'navigate', area: 'comp', brief: 'Show a comp', tier: 'extended', affects: ['viewer'] }],
  ['set_path', `Sets a mask or shape path (path {vertices, inTangents, outTangents, closed}), named as for get_path. ${CHANGE}`,
    obj({ target: pathTarget, mask: maskSelector, path: shapePath, removeKeyframes: bool }, ['target', 'path']),
    { displayName: 'Set path', category: 'write', area: 'shape', brief: 'Mask or shape path', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Changed a path in After Effects' }],
  ['reverse_keyframes', `Reverses the keyframes of one property: times stay, values and easing run backwards. ${CHANGE}`,
    obj({ target: propertyTarget }, ['target']),
    { idempotent: false, displayName: 'Reverse keyframes', category: 'write', area: 'property', brief: 'Play keys backwards', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Reversed keyframes in After Effects' }],
  ['set_source_text_keyframes', `Keyframes of a text layer's Source Text, held: keyframes [{"time", "text"}]. ${CHANGE}`,
    obj({ target: layerTarget, keyframes: list(obj({ time: num, text: str }, ['time', 'text']), { minItems: 1 }) }, ['target', 'keyframes']),
    { displayName: 'Set text keyframes', category: 'write', area: 'text', brief: 'Text changing over time', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Keyed text in After Effects' }],
  ['snapshot_frame', 'One frame of a composition at a time in seconds, saved as a PNG (pngPath).', obj({ target: compTarget, time: num }),
    { runsIn: 'runtime', readRoots: true, displayName: 'Snapshot frame', category: 'media', area: 'render', brief: 'One frame as PNG', tier: 'extended', affects: ['files'] }],
  ['set_track_matte', `Sets a layer's track matte: matte (another layer of its comp, or null to remove it) and type ("alpha", "alphaInverted", "luma", "lumaInverted"). ${CHANGE}`,
    obj({ target: layerTarget, matte: layerOrNone, type: oneOf(...MATTE_TYPES) }, ['target']),
    { displayName: 'Set track matte', category: 'write', area: 'layer', brief: 'Matte a layer', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Set a track matte in After Effects' }],
  ['precompose_layers', `Moves layers of a comp into a new comp (name) that takes their place. ${CHANGE}`,
    obj({ target: compTarget, layers: list(layerSelector, { minItems: 1 }), name: str }, ['layers', 'name']),
    { additive: true, displayName: 'Precompose', category: 'write', area: 'comp', brief: 'Layers into a new comp', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'medium', summaryTemplate: 'Precomposed layers in After Effects' }],
  ['edit_keyframes', `Edits existing keyframes of one property: keys ("all" or 1-based indices) moved by shift seconds, given an interpolation and easeIn/easeOut, or removed (remove true). ${EASING} ${CHANGE}`,
    obj({ target: propertyTarget, keys: { type: ['string', 'array'], pattern: '^all$', items: position, minItems: 1, description: '"all" or 1-based key indices' },
      shift: num, interpolation, easeIn: ease, easeOut: ease, remove: bool }, ['target']),
    { idempotent: false, displayName: 'Edit keyframes', category: 'write', area: 'property', brief: 'Move, ease or remove keys', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Edited keyframes in After Effects' }],
  ['path_from_primitive', `Draws a closed Bezier path (primitive "rect" or "ellipse", size [w, h], position [x, y]) into a shape layer's contents. ${CHANGE}`,
    obj({ target: layerTarget, primitive: oneOf('rect', 'ellipse'), size: pair, position: pair, name: str }, ['target', 'primitive', 'size']),
    { additive: true, displayName: 'Path from primitive', category: 'write', area: 'shape', brief: 'Rectangle or ellipse path', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Drew a path in After Effects' }],
  ['animate_path', `Keyframes of a mask or shape path: keyframes [{"time", "path": {vertices, inTangents, outTangents, closed}, "interpolation"}], the path named as for get_path. ${CHANGE}`,
    obj({ target: pathTarget, mask: maskSelector, keyframes: list(pathKey, { minItems: 1 }) }, ['target', 'keyframes']),
    { displayName: 'Animate path', category: 'write', area: 'shape', brief: 'Path keyframes', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Animated a path in After Effects' }],
  ['path_transform', `Moves (translate [x, y]), scales (scale [x %, y %]) and rotates (rotate degrees) a static mask or shape path about anchor [x, y]. ${CHANGE}`,
    obj({ target: pathTarget, mask: maskSelector, translate: pair, scale: pair, rotate: num, anchor: pair }, ['target']),
    { idempotent: false, displayName: 'Transform path', category: 'write', area: 'shape', brief: 'Move, scale, rotate a path', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Transformed a path in After Effects' }],
  ['convert_parametric_to_path', `Turns a shape layer's Rectangle Path (without roundness) or Ellipse Path (target.property) into a Bezier path of the same geometry. ${CHANGE}`,
    obj({ target: propertyTarget }, ['target']),
    { displayName: 'Convert to path', category: 'write', area: 'shape', brief: 'Parametric shape to path', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Converted a shape to a path in After Effects' }],
  ['import_generated_asset', `Imports a generated file (absolute path, such as a generate_image result) into the project's "Kiv Generated" folder, optionally named and as a layer of addToComp. ${CHANGE}`,
    obj({ path: str, name: str, addToComp: compSelector }, ['path']),
    { readRoots: true, pathArguments: ['path'], additive: true, displayName: 'Import generated asset', category: 'write', area: 'footage', brief: 'Import a generated file', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Imported a generated file into After Effects' }],
  ['manage_markers', `Markers of a comp (target.comp) or a layer (target.layer): action "add" (time, comment, duration), "remove" (time) or "list". ${CHANGE}`,
    obj({ target: ownerTarget, action: oneOf('add', 'remove', 'list'), time: num, comment: str, duration: { type: 'number', minimum: 0 } }, ['action']),
    { readOnlyWhen: { action: ['list'] }, idempotent: false, displayName: 'Manage markers', category: 'write', area: 'comp', brief: 'Comp and layer markers', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Changed markers in After Effects' }],
  ['edit_shape_contents', `Edits a shape layer's contents, or a group inside them (parent: indices as get_shape_contents lists them): action "add" (item "group", "path", "rect", "ellipse", "fill" or "stroke", name), "remove", "rename" (name) or "move" (to) of the item at index. ${CHANGE}`,
    obj({ target: layerTarget, action: oneOf('add', 'remove', 'rename', 'move'), parent: list(position),
      item: oneOf('group', 'path', 'rect', 'ellipse', 'fill', 'stroke'), index: position, name: str, to: position }, ['target', 'action']),
    { idempotent: false, displayName: 'Edit shape', category: 'write', area: 'shape', brief: 'Shape groups, fills, strokes', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Edited shape contents in After Effects' }],
  ['batch_ops', `Runs several operations of the structured tools, [{"tool", "args"}], in one undo group. The first failure stops the batch; each operation answers index, ok, error, verification, or notRun. ${CHANGE}`,
    obj({ ops: list(obj({ tool: str, args: { type: 'object' } }, ['tool']), { minItems: 1, maxItems: BATCH_LIMIT,
      description: `1 to ${BATCH_LIMIT} operations [{"tool": name, "args": {…}}]` }) }, ['ops']),
    { batchable: false, idempotent: false, displayName: 'Batch edits', category: 'write', area: 'project', brief: 'Many edits in one undo', tier: 'core', resident: true,
      changesProject: true, affects: ['project'], risk: 'medium', summaryTemplate: 'Ran batch edits in After Effects' }],
];

// Panel jobs that are no tool of their own: the runtime's media tools save frames through it.
export const PANEL_JOBS = ['save_frames'];

const CATALOGUE_KEYS = ['displayName', 'category', 'resident', 'brief', 'area', 'tier', 'group', 'affects',
  'changesProject', 'summaryTemplate', 'risk'];

const buildTool = ([name, description, inputSchema, facts], index) => {
  const kiv = { catalogOrder: index + 1, internal: facts.internal === true };
  for (const key of CATALOGUE_KEYS) kiv[key] = facts[key] ?? null;
  kiv.resident = facts.resident === true;
  kiv.changesProject = facts.changesProject === true;
  kiv.affects = facts.affects ?? [];
  kiv.group = facts.group ?? facts.area;
  kiv.displayName = facts.displayName ?? name;
  kiv.brief = facts.brief ?? description;
  kiv.risk = facts.risk ?? (kiv.changesProject ? 'medium' : 'none');
  kiv.summaryTemplate = facts.summaryTemplate ?? null;
  kiv.tier = facts.tier ?? 'internal';
  if (facts.readOnlyWhen) kiv.readOnlyWhen = facts.readOnlyWhen;
  const additive = facts.additive === true;
  const annotations = {
    readOnlyHint: !kiv.changesProject && kiv.affects.length === 0,
    destructiveHint: kiv.changesProject && !additive,
    idempotentHint: facts.idempotent ?? !additive,
  };
  return { name, description, inputSchema, annotations, _meta: { kiv } };
};

export const toolCatalogue = TOOLS.map(buildTool);

export const toolByName = new Map(toolCatalogue.map((tool) => [tool.name, tool]));

// Facts only this runtime and the parity checks read, kept off what tools/list shows.
export const runtimeFacts = new Map(TOOLS.map(([name, , , facts]) => {
  const runtime = facts.runsIn === 'runtime';
  return [name, {
    runsInRuntime: runtime,
    batchable: facts.batchable !== false && facts.internal !== true && !runtime,
    readRoots: facts.readRoots === true,
    pathArguments: facts.pathArguments ?? [],
    invalidatesProjectInfo: facts.invalidatesProjectInfo === true,
  }];
}));

// Whether this call changes the project: a changing tool, unless the call is one of the
// ones its readOnlyWhen names.
export const callChangesProject = (tool, args) => {
  const { changesProject, readOnlyWhen } = tool._meta.kiv;
  if (!changesProject) return false;
  if (!readOnlyWhen || args === null || typeof args !== 'object') return true;
  return !Object.entries(readOnlyWhen).some(([key, values]) => values.includes(args[key]));
};

const DEFAULT_TIMEOUTS_MS = { execute_raw_jsx: 60000, analyze_audio: 150000, render_comp: 600000, batch_ops: 120000, view_frames: 60000, snapshot_frame: 60000 };
export const defaultTimeoutMs = (name) => DEFAULT_TIMEOUTS_MS[name] ?? 30000;
