// The tools this runtime offers, with the catalogue facts the desktop shows for each
// (`_meta.kiv`). Internal tools serve the desktop itself and are never offered to the agent.

const obj = (properties = {}, required = []) => ({ type: 'object', properties, required, additionalProperties: true });
const str = { type: 'string' };
const num = { type: 'number' };
const bool = { type: 'boolean' };
const arr = { type: 'array' };
const selector = { type: 'object' };
const anyValue = {};
const compTarget = obj({ comp: selector });
const layerTarget = obj({ comp: selector, layer: selector });
const propertyTarget = obj({ comp: selector, layer: selector, property: anyValue });
// Selectors name things of the open project: {"id": n}, {"index": n} (layers) or {"name": "…"}.
const SELECTORS = 'Comps, layers and items are named by {"id"}, {"index"} (layers) or {"name"}, as read tools report them.';
const CHANGE = 'Runs in one undo group, reads the result back and answers evidence.verified.';

// name, description, input schema, kiv facts; `changesProject` tools run in one undo group.
const TOOLS = [
  ['kiv_runtime_status', 'Runtime and panel connection status.', obj({ healthOnly: bool }),
    { category: 'status', area: 'runtime', internal: true }],
  ['kiv_reference_snapshot', 'Compositions and layers for the reference panel.', obj({ compName: str }),
    { category: 'references', area: 'project', internal: true }],
  ['kiv_reference_layers', 'Layers of one composition for the reference panel.', obj({ compName: str }, ['compName']),
    { category: 'references', area: 'project', internal: true }],
  ['kiv_reference_resolve', 'Reads references again and marks the ones that went stale.', obj({ refs: { type: 'array' } }, ['refs']),
    { category: 'references', area: 'project', internal: true }],
  ['get_project_info', 'Name, path and state of the open project.', obj(),
    { displayName: 'Project info', category: 'read', area: 'project', brief: 'Open project facts', tier: 'core', resident: true }],
  ['get_project', 'The open project at the requested detail.', obj({ detail: str }),
    { displayName: 'Project', category: 'read', area: 'project', brief: 'Open project', tier: 'core' }],
  ['get_active_context', 'Active composition, time and selection.', obj(),
    { displayName: 'Active context', category: 'read', area: 'comp', brief: 'What is selected now', tier: 'core', resident: true }],
  ['get_comp_tree', 'A composition and its layers.', obj({ compName: str, target: compTarget, detail: str }),
    { displayName: 'Comp tree', category: 'read', area: 'comp', brief: 'Layers of a comp', tier: 'core' }],
  ['get_project_tree', 'Folders and items of the project.', obj(),
    { displayName: 'Project tree', category: 'read', area: 'project', brief: 'Project panel items', tier: 'core' }],
  ['find_layer', 'Finds layers by name.', obj({ target: compTarget, name: str, matchMode: str }, ['name']),
    { displayName: 'Find layer', category: 'read', area: 'layer', brief: 'Layers by name', tier: 'core' }],
  ['get_layer_property_tree', 'Property groups and properties of a layer.',
    obj({ compName: str, compId: num, layerIndex: num, layerId: num, scope: str, includeValues: bool,
      includeExpressions: bool, includeKeyframes: bool, maxDepth: num }),
    { displayName: 'Property tree', category: 'read', area: 'layer', brief: 'Properties of a layer', tier: 'core' }],
  ['find_project_item', 'Finds a project item by name or id.', obj({ item: selector, type: str }, ['item']),
    { displayName: 'Find item', category: 'read', area: 'project', brief: 'Item by name', tier: 'core' }],
  ['get_comp', 'Settings of one composition.', obj({ compName: str, target: compTarget }),
    { displayName: 'Comp', category: 'read', area: 'comp', brief: 'Comp settings', tier: 'core', resident: true }],
  ['get_layer', 'Settings and transform of one layer.', obj({ target: obj({ comp: selector, layer: selector }) }, ['target']),
    { displayName: 'Layer', category: 'read', area: 'layer', brief: 'Layer settings', tier: 'core', resident: true }],
  ['proof_comp', 'Delivery checks of one composition.', obj({ compName: str, target: compTarget }),
    { displayName: 'Proof comp', category: 'check', area: 'comp', brief: 'Delivery checks', tier: 'core' }],
  ['open_comp', 'Opens a composition in the viewer.', obj({ target: compTarget }, ['target']),
    { displayName: 'Open comp', category: 'navigate', area: 'comp', brief: 'Show a comp', tier: 'core', affects: ['viewer'] }],
  ['select_layers', 'Selects layers of a composition.', obj({ target: compTarget, layers: { type: 'array' }, mode: str }, ['layers']),
    { displayName: 'Select layers', category: 'navigate', area: 'layer', brief: 'Select layers', tier: 'core', affects: ['selection'] }],
  ['execute_raw_jsx', 'Runs an ExtendScript text in After Effects in one undo group.', obj({ script: str }, ['script']),
    { displayName: 'Run JSX', category: 'write', area: 'project', brief: 'Run a script', tier: 'advanced',
      changesProject: true, affects: ['project'], risk: 'high', summaryTemplate: 'Ran a script in After Effects' }],
  ['save_project', 'Saves the project, to a new path when one is given.', obj({ path: str }),
    { displayName: 'Save project', category: 'write', area: 'project', brief: 'Save', tier: 'core',
      changesProject: true, affects: ['project-file'], risk: 'medium', summaryTemplate: 'Saved the project' }],
  ['open_project', 'Opens a project file.', obj({ path: str }, ['path']),
    { displayName: 'Open project', category: 'write', area: 'project', brief: 'Open a project', tier: 'core',
      changesProject: true, affects: ['project'], risk: 'medium' }],
  ['reduce_project', 'Removes items the named compositions do not use.', obj({ compNames: { type: 'array' } }, ['compNames']),
    { displayName: 'Reduce project', category: 'write', area: 'project', brief: 'Remove unused items', tier: 'advanced',
      changesProject: true, affects: ['project'], risk: 'high' }],
  ['project_checkpoint', 'Saves the project and keeps a copy of the file as a checkpoint.', obj({ label: str }),
    { displayName: 'Checkpoint', category: 'write', area: 'project', brief: 'Checkpoint copy', tier: 'core',
      changesProject: true, affects: ['project-file'], risk: 'low' }],
  ['render_comp', 'Renders frames of a composition into a movie beside the saved project.', obj({ compName: str, target: compTarget, fps: num }),
    { displayName: 'Render comp', category: 'media', area: 'render', brief: 'Render a preview', tier: 'core', affects: ['files'] }],
  ['review_motion', 'Frames of a composition at even times for review.', obj({ compName: str, target: compTarget, frames: num }),
    { displayName: 'Review motion', category: 'media', area: 'render', brief: 'Frames for review', tier: 'core', affects: ['files'] }],
  ['analyze_audio', 'Loudness and length of an audio file.', obj({ path: str }, ['path']),
    { displayName: 'Analyze audio', category: 'media', area: 'audio', brief: 'Audio facts', tier: 'core', affects: ['files'] }],
  ['snapshot_sheet', 'One contact sheet of frames of a composition.', obj({ compName: str, target: compTarget, frames: num }),
    { displayName: 'Snapshot sheet', category: 'media', area: 'render', brief: 'Contact sheet', tier: 'core', affects: ['files'] }],
  ['check_ae_connection', 'Whether After Effects and the Kiv panel are connected, and which project is open.', obj(),
    { displayName: 'Check AE connection', category: 'status', area: 'runtime', brief: 'Is After Effects connected', tier: 'core', resident: true }],
  ['load_ae_tools', 'Descriptions and input schemas of After Effects tools, loaded by name before their first call.',
    obj({ names: arr }, ['names']),
    { displayName: 'Load AE tools', category: 'status', area: 'runtime', brief: 'Tool schemas by name', tier: 'core', resident: true }],
  ['find', `Finds compositions, footage, folders and layers whose names contain the query (matchMode "exact" for whole names); kind narrows to "comp", "footage", "folder" or "layer"; target.comp searches one comp's layers. ${SELECTORS}`,
    obj({ query: str, kind: str, matchMode: str, target: compTarget }, ['query']),
    { displayName: 'Find', category: 'read', area: 'project', brief: 'Items and layers by name', tier: 'core', resident: true }],
  ['list_installed', 'Effects (display and match names) and fonts (family, style, PostScript name) installed in After Effects; kind "effects" or "fonts", query filters.',
    obj({ kind: str, query: str }),
    { displayName: 'List installed', category: 'read', area: 'project', brief: 'Installed effects and fonts', tier: 'core' }],
  ['get_path', `A mask or shape path of a layer (vertices, tangents, closed): target.property names it, or mask names a mask, or the layer's only path. time reads it at a time. ${SELECTORS}`,
    obj({ target: propertyTarget, mask: anyValue, time: num }, ['target']),
    { displayName: 'Get path', category: 'read', area: 'shape', brief: 'Mask or shape path', tier: 'core' }],
  ['get_shape_contents', `The contents of a shape layer: groups, paths, fills and strokes with their values and match-name paths. ${SELECTORS}`,
    obj({ target: layerTarget, maxDepth: num }, ['target']),
    { displayName: 'Get shape', category: 'read', area: 'shape', brief: 'Shape layer contents', tier: 'core' }],
  ['view_frames', 'Renders frames of a composition at the given times into image files and answers their paths (one image, or a contact sheet of several). frames: [{"comp": {"id"}, "time": seconds}], or target.comp with times.',
    obj({ frames: arr, target: compTarget, times: arr }),
    { displayName: 'View frames', category: 'media', area: 'render', brief: 'Frames as images', tier: 'core', resident: true, affects: ['files'] }],
  ['set_property', `Sets one property of a layer: value, keyframes [{"time", "value", "interpolation"}], interpolation ("linear", "bezier", "hold") for all its keys, or expression ("" removes it). target.property is {"matchNamePath": [...]}, {"matchName"}, {"name"} or a path text like "Transform > Opacity". Colours are [r, g, b] from 0 to 1; Source Text takes a text or {text, font, fontSize, fillColor}. A keyframed property takes keyframes, or value with removeKeyframes true. ${CHANGE}`,
    obj({ target: propertyTarget, value: anyValue, keyframes: arr, interpolation: str, expression: str, removeKeyframes: bool }, ['target']),
    { displayName: 'Set property', category: 'write', area: 'property', brief: 'Value, keyframes or expression', tier: 'core', resident: true,
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Set a property in After Effects' }],
  ['set_layer', `Changes the layer itself: name, enabled, solo, shy, locked, threeD, motionBlur, parent (a layer selector, or null), startTime, inPoint, outPoint (seconds), blendMode ("normal", "add", "multiply", "screen", "overlay"); action "delete" deletes it. ${CHANGE}`,
    obj({ target: layerTarget, action: str, name: str, enabled: bool, solo: bool, shy: bool, locked: bool, threeD: bool, motionBlur: bool,
      parent: anyValue, startTime: num, inPoint: num, outPoint: num, blendMode: str }, ['target']),
    { displayName: 'Set layer', category: 'write', area: 'layer', brief: 'Layer switches, timing, parent', tier: 'core', resident: true,
      changesProject: true, affects: ['project'], risk: 'medium', summaryTemplate: 'Changed a layer in After Effects' }],
  ['create_layer', `Creates a layer at the top of a comp: type "solid", "text", "shape", "null", "adjustment", "camera" or "light", with name, text (text layers) and color [r, g, b] (solids). ${CHANGE}`,
    obj({ target: compTarget, type: str, name: str, text: str, color: arr }, ['type']),
    { displayName: 'Create layer', category: 'write', area: 'layer', brief: 'New layer', tier: 'core', resident: true,
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Created a layer in After Effects' }],
  ['create_composition', `Creates a composition: name, width and height in pixels (1920 × 1080), duration in seconds (10), frameRate (30), pixelAspect (1), folder, open. A name in use is refused. ${CHANGE}`,
    obj({ name: str, width: num, height: num, duration: num, frameRate: num, pixelAspect: num, folder: anyValue, open: bool }, ['name']),
    { displayName: 'Create composition', category: 'write', area: 'comp', brief: 'New comp', tier: 'core', resident: true,
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Created a composition in After Effects' }],
  ['delete_composition', `Deletes a composition and the layers that show it in other comps. ${CHANGE}`,
    obj({ target: compTarget }, ['target']),
    { displayName: 'Delete composition', category: 'write', area: 'comp', brief: 'Delete a comp', tier: 'core',
      changesProject: true, affects: ['project'], risk: 'high', summaryTemplate: 'Deleted a composition in After Effects' }],
  ['import_asset', `Imports a file (absolute path) as footage, optionally named, into a folder, and as a layer of addToComp. ${CHANGE}`,
    obj({ path: str, name: str, folder: anyValue, addToComp: anyValue }, ['path']),
    { displayName: 'Import asset', category: 'write', area: 'footage', brief: 'Import a file', tier: 'core', resident: true,
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Imported a file into After Effects' }],
  ['replace_footage', `Points a footage item at another file (absolute path); its layers keep their settings. ${CHANGE}`,
    obj({ item: anyValue, path: str }, ['item', 'path']),
    { displayName: 'Replace footage', category: 'write', area: 'footage', brief: 'Swap a footage file', tier: 'core',
      changesProject: true, affects: ['project'], risk: 'medium', summaryTemplate: 'Replaced footage in After Effects' }],
  ['manage_folder', `Project panel folders: action "create" (name, parent), "rename" (folder, name), "move" (items into folder; "Root" for the top) or "delete" (an empty folder). ${CHANGE}`,
    obj({ action: str, folder: anyValue, name: str, parent: anyValue, items: arr }, ['action']),
    { displayName: 'Manage folder', category: 'write', area: 'project', brief: 'Project folders', tier: 'core',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Organised project folders in After Effects' }],
  ...['solid', 'text', 'shape', 'null'].map((type) => [`create_${type}_layer`,
    `Creates a ${type} layer at the top of a comp (create_layer with type "${type}")${type === 'text' ? ', with its text' : ''}${type === 'solid' ? ', with color [r, g, b]' : ''}. ${CHANGE}`,
    obj({ target: compTarget, name: str, text: str, color: arr }),
    { displayName: `Create ${type} layer`, category: 'write', area: 'layer', brief: `New ${type} layer`, tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: `Created a ${type} layer in After Effects` }]),
  ...['camera', 'light'].map((type) => [`create_${type}`, `Creates a ${type} layer at the top of a comp. ${CHANGE}`,
    obj({ target: compTarget, name: str }),
    { displayName: `Create ${type}`, category: 'write', area: 'layer', brief: `New ${type}`, tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: `Created a ${type} in After Effects` }]),
  ['set_text', `Sets the text of a text layer's Source Text. ${CHANGE}`, obj({ target: layerTarget, text: str }, ['target', 'text']),
    { displayName: 'Set text', category: 'write', area: 'text', brief: 'Text of a text layer', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Changed text in After Effects' }],
  ['set_text_style', `Sets the style of a text layer: font (a PostScript name from list_installed), fontSize, fillColor [r, g, b], tracking. ${CHANGE}`,
    obj({ target: layerTarget, font: str, fontSize: num, fillColor: arr, tracking: num }, ['target']),
    { displayName: 'Set text style', category: 'write', area: 'text', brief: 'Font, size, colour', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Styled text in After Effects' }],
  ['apply_expression', `Sets the expression of one property ("" removes it); target.property as for set_property. ${CHANGE}`,
    obj({ target: propertyTarget, expression: str }, ['target', 'expression']),
    { displayName: 'Apply expression', category: 'write', area: 'property', brief: 'Expression on a property', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Applied an expression in After Effects' }],
  ['set_layer_parent', `Parents a layer to another layer of its comp (a selector), or clears it with null. ${CHANGE}`,
    obj({ target: layerTarget, parent: anyValue }, ['target']),
    { displayName: 'Set parent', category: 'write', area: 'layer', brief: 'Parent a layer', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Parented a layer in After Effects' }],
  ['set_layer_timing', `Moves a layer in time (startTime) or trims it (inPoint, outPoint), in seconds. ${CHANGE}`,
    obj({ target: layerTarget, startTime: num, inPoint: num, outPoint: num }, ['target']),
    { displayName: 'Set layer timing', category: 'write', area: 'layer', brief: 'Layer start and trims', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Retimed a layer in After Effects' }],
  ['duplicate_layer', `Duplicates a layer above itself, optionally with a new name. ${CHANGE}`, obj({ target: layerTarget, name: str }, ['target']),
    { displayName: 'Duplicate layer', category: 'write', area: 'layer', brief: 'Copy a layer', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Duplicated a layer in After Effects' }],
  ['add_effect_with_params', `Adds an installed effect (matchName or display name from list_installed_effects) to a layer and sets its parameters, params {parameter name or matchName: value}. ${CHANGE}`,
    obj({ target: layerTarget, effect: str, params: selector }, ['target', 'effect']),
    { displayName: 'Add effect', category: 'write', area: 'effect', brief: 'Effect with parameters', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Added an effect in After Effects' }],
  ['list_installed_effects', 'Effects installed in After Effects (display name, match name, category); query filters.', obj({ query: str }),
    { displayName: 'List installed effects', category: 'read', area: 'effect', brief: 'Installed effects', tier: 'extended' }],
  ['create_mask', `Adds a mask to a layer: rect [left, top, width, height] in layer pixels, or vertices [[x, y], …] with optional tangents and closed; name names it. ${CHANGE}`,
    obj({ target: layerTarget, rect: arr, vertices: arr, inTangents: arr, outTangents: arr, closed: bool, name: str }, ['target']),
    { displayName: 'Create mask', category: 'write', area: 'shape', brief: 'New mask', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Added a mask in After Effects' }],
  ['set_comp_settings', `Changes a comp's name, width, height, pixelAspect, duration, frameRate or bgColor [r, g, b]. ${CHANGE}`,
    obj({ target: compTarget, name: str, width: num, height: num, pixelAspect: num, duration: num, frameRate: num, bgColor: arr }, ['target']),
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
  ['get_comp_summary', 'A composition and its layers (as get_comp_tree).', obj({ target: compTarget, detail: str }),
    { displayName: 'Comp summary', category: 'read', area: 'comp', brief: 'Layers of a comp', tier: 'extended' }],
  ['reorder_layers', `Moves one layer to ("top", "bottom" or an index), or before or after another layer. ${CHANGE}`,
    obj({ target: layerTarget, to: anyValue, before: anyValue, after: anyValue }, ['target']),
    { displayName: 'Reorder layers', category: 'write', area: 'layer', brief: 'Layer order', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Reordered layers in After Effects' }],
  ['batch_rename_layers', `Renames several layers of a comp: renames [{"layer": selector, "name": "…"}]. ${CHANGE}`,
    obj({ target: compTarget, renames: arr }, ['renames']),
    { displayName: 'Rename layers', category: 'write', area: 'layer', brief: 'Rename many layers', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Renamed layers in After Effects' }],
  ['stagger_layers_or_keyframes', `Staggers layers (mode "layers"): each of layers starts step seconds after the one before, the first at start (or where it starts). ${CHANGE}`,
    obj({ target: compTarget, mode: str, layers: arr, step: num, start: num }, ['layers', 'step']),
    { displayName: 'Stagger', category: 'write', area: 'layer', brief: 'Offset layer starts', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Staggered layers in After Effects' }],
  ['split_layer', `Splits a layer at a time: it ends there and a duplicate above it starts there. ${CHANGE}`,
    obj({ target: layerTarget, time: num }, ['target', 'time']),
    { displayName: 'Split layer', category: 'write', area: 'layer', brief: 'Cut a layer in two', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Split a layer in After Effects' }],
  ['duplicate_comp', `Duplicates a composition with its layers, optionally with a new name. ${CHANGE}`,
    obj({ target: compTarget, name: str }, ['target']),
    { displayName: 'Duplicate comp', category: 'write', area: 'comp', brief: 'Copy a comp', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Duplicated a composition in After Effects' }],
  ['set_viewer', 'Shows a composition in the viewer, at a time in seconds when one is given.', obj({ target: compTarget, time: num }, ['target']),
    { displayName: 'Set viewer', category: 'navigate', area: 'comp', brief: 'Show a comp', tier: 'extended', affects: ['viewer'] }],
  ['set_path', `Sets a mask or shape path (path {vertices, inTangents, outTangents, closed}), named as for get_path. ${CHANGE}`,
    obj({ target: propertyTarget, mask: anyValue, path: selector, removeKeyframes: bool }, ['target', 'path']),
    { displayName: 'Set path', category: 'write', area: 'shape', brief: 'Mask or shape path', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Changed a path in After Effects' }],
  ['reverse_keyframes', `Reverses the keyframes of one property: times stay, values and easing run backwards. ${CHANGE}`,
    obj({ target: propertyTarget }, ['target']),
    { displayName: 'Reverse keyframes', category: 'write', area: 'property', brief: 'Play keys backwards', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Reversed keyframes in After Effects' }],
  ['set_source_text_keyframes', `Keyframes of a text layer's Source Text, held: keyframes [{"time", "text"}]. ${CHANGE}`,
    obj({ target: layerTarget, keyframes: arr }, ['target', 'keyframes']),
    { displayName: 'Set text keyframes', category: 'write', area: 'text', brief: 'Text changing over time', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Keyed text in After Effects' }],
  ['snapshot_frame', 'One frame of a composition at a time in seconds, saved as a PNG (pngPath).', obj({ target: compTarget, time: num }),
    { displayName: 'Snapshot frame', category: 'media', area: 'render', brief: 'One frame as PNG', tier: 'extended', affects: ['files'] }],
  ['set_track_matte', `Sets a layer's track matte: matte (another layer of its comp, or null to remove it) and type ("alpha", "alphaInverted", "luma", "lumaInverted"). ${CHANGE}`,
    obj({ target: layerTarget, matte: anyValue, type: str }, ['target']),
    { displayName: 'Set track matte', category: 'write', area: 'layer', brief: 'Matte a layer', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Set a track matte in After Effects' }],
  ['precompose_layers', `Moves layers of a comp into a new comp (name) that takes their place. ${CHANGE}`,
    obj({ target: compTarget, layers: arr, name: str }, ['layers', 'name']),
    { displayName: 'Precompose', category: 'write', area: 'comp', brief: 'Layers into a new comp', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'medium', summaryTemplate: 'Precomposed layers in After Effects' }],
  ['edit_keyframes', `Edits existing keyframes of one property: keys ("all" or 1-based indices) moved by shift seconds, given an interpolation, or removed (remove true). ${CHANGE}`,
    obj({ target: propertyTarget, keys: anyValue, shift: num, interpolation: str, remove: bool }, ['target']),
    { displayName: 'Edit keyframes', category: 'write', area: 'property', brief: 'Move, ease or remove keys', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Edited keyframes in After Effects' }],
  ['path_from_primitive', `Draws a closed Bezier path (primitive "rect" or "ellipse", size [w, h], position [x, y]) into a shape layer's contents. ${CHANGE}`,
    obj({ target: layerTarget, primitive: str, size: arr, position: arr, name: str }, ['target', 'primitive', 'size']),
    { displayName: 'Path from primitive', category: 'write', area: 'shape', brief: 'Rectangle or ellipse path', tier: 'extended',
      changesProject: true, affects: ['project'], risk: 'low', summaryTemplate: 'Drew a path in After Effects' }],
  ['batch_ops', `Runs several operations of the structured tools, [{"tool", "args"}], in one undo group. The first failure stops the batch; each operation answers index, ok, error, verification, or notRun. ${CHANGE}`,
    obj({ ops: arr }, ['ops']),
    { displayName: 'Batch edits', category: 'write', area: 'project', brief: 'Many edits in one undo', tier: 'core', resident: true,
      changesProject: true, affects: ['project'], risk: 'medium', summaryTemplate: 'Ran batch edits in After Effects' }],
];

const CATALOGUE_KEYS = ['displayName', 'category', 'resident', 'brief', 'area', 'tier', 'group', 'affects',
  'changesProject', 'summaryTemplate', 'risk'];

export const toolCatalogue = TOOLS.map(([name, description, inputSchema, facts], index) => {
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
  return { name, description, inputSchema, _meta: { kiv } };
});

export const toolByName = new Map(toolCatalogue.map((tool) => [tool.name, tool]));

const DEFAULT_TIMEOUTS_MS = { execute_raw_jsx: 60000, analyze_audio: 150000, render_comp: 600000, batch_ops: 120000, view_frames: 60000, snapshot_frame: 60000 };
export const defaultTimeoutMs = (name) => DEFAULT_TIMEOUTS_MS[name] ?? 30000;

const TYPE_TESTS = {
  string: (value) => typeof value === 'string',
  number: (value) => typeof value === 'number' && Number.isFinite(value),
  boolean: (value) => typeof value === 'boolean',
  object: (value) => value !== null && typeof value === 'object' && !Array.isArray(value),
  array: (value) => Array.isArray(value),
};

// The first way the arguments break the tool's schema, or null when they fit.
export const argumentProblem = (tool, args) => {
  if (!TYPE_TESTS.object(args)) return 'The arguments must be an object.';
  const schema = tool.inputSchema;
  for (const key of schema.required ?? []) {
    if (args[key] === undefined || args[key] === null) return `Missing required argument "${key}".`;
  }
  for (const [key, rule] of Object.entries(schema.properties ?? {})) {
    if (args[key] === undefined || args[key] === null || rule.type === undefined) continue;
    if (!TYPE_TESTS[rule.type](args[key])) return `Argument "${key}" must be of type ${rule.type}.`;
  }
  return null;
};
