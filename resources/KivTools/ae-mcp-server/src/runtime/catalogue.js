// The tools this runtime offers, with the catalogue facts the desktop shows for each
// (`_meta.kiv`). Internal tools serve the desktop itself and are never offered to the agent.

const obj = (properties = {}, required = []) => ({ type: 'object', properties, required, additionalProperties: true });
const str = { type: 'string' };
const num = { type: 'number' };
const bool = { type: 'boolean' };
const selector = { type: 'object' };
const compTarget = obj({ comp: selector });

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
    { displayName: 'Comp', category: 'read', area: 'comp', brief: 'Comp settings', tier: 'core' }],
  ['get_layer', 'Settings and transform of one layer.', obj({ target: obj({ comp: selector, layer: selector }) }, ['target']),
    { displayName: 'Layer', category: 'read', area: 'layer', brief: 'Layer settings', tier: 'core' }],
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

const DEFAULT_TIMEOUTS_MS = { execute_raw_jsx: 60000, analyze_audio: 150000, render_comp: 600000 };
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
    if (args[key] === undefined || args[key] === null) continue;
    if (!TYPE_TESTS[rule.type](args[key])) return `Argument "${key}" must be of type ${rule.type}.`;
  }
  return null;
};
