// Kiv panel host script: runs inside After Effects. The panel hands each job to
// kivDispatch as a JSON text and gets the tool's envelope back as a JSON text.
// ExtendScript is ES3 and may lack a JSON object, so this file carries its own.

var KIV_CHANGING_TOOLS = { execute_raw_jsx: true, save_project: true, open_project: true, reduce_project: true, project_checkpoint: true };

function kivQuote(text) {
    var out = '"';
    for (var i = 0; i < text.length; i++) {
        var c = text.charAt(i);
        var code = text.charCodeAt(i);
        if (c === '"' || c === '\\') { out += '\\' + c; }
        else if (c === '\n') { out += '\\n'; }
        else if (c === '\r') { out += '\\r'; }
        else if (c === '\t') { out += '\\t'; }
        else if (code < 32 || code === 0x2028 || code === 0x2029) {
            var hex = code.toString(16);
            while (hex.length < 4) { hex = '0' + hex; }
            out += '\\u' + hex;
        } else { out += c; }
    }
    return out + '"';
}

function kivIsArray(value) {
    return Object.prototype.toString.call(value) === '[object Array]';
}

function kivStringify(value) {
    if (value === null || value === undefined) { return 'null'; }
    var kind = typeof value;
    if (kind === 'string') { return kivQuote(value); }
    if (kind === 'number') { return isFinite(value) ? String(value) : 'null'; }
    if (kind === 'boolean') { return value ? 'true' : 'false'; }
    if (kind === 'function') { return 'null'; }
    var parts = [];
    if (kivIsArray(value)) {
        for (var i = 0; i < value.length; i++) { parts.push(kivStringify(value[i])); }
        return '[' + parts.join(',') + ']';
    }
    for (var key in value) {
        if (Object.prototype.hasOwnProperty.call(value, key) && typeof value[key] !== 'function' && value[key] !== undefined) {
            parts.push(kivQuote(key) + ':' + kivStringify(value[key]));
        }
    }
    return '{' + parts.join(',') + '}';
}

// A strict reader of JSON texts (no evaluation of the text).
function kivParse(text) {
    var at = 0;
    function fail(what) { throw new Error('Invalid JSON: ' + what + ' at ' + at); }
    function white() { while (at < text.length && ' \t\r\n'.indexOf(text.charAt(at)) >= 0) { at++; } }
    function word(expected, result) {
        if (text.substr(at, expected.length) !== expected) { fail('unexpected text'); }
        at += expected.length;
        return result;
    }
    function string() {
        var out = '';
        at++;
        while (at < text.length) {
            var c = text.charAt(at++);
            if (c === '"') { return out; }
            if (c === '\\') {
                var e = text.charAt(at++);
                if (e === 'u') { out += String.fromCharCode(parseInt(text.substr(at, 4), 16)); at += 4; }
                else if (e === 'n') { out += '\n'; }
                else if (e === 'r') { out += '\r'; }
                else if (e === 't') { out += '\t'; }
                else if (e === 'b') { out += '\b'; }
                else if (e === 'f') { out += '\f'; }
                else { out += e; }
            } else { out += c; }
        }
        return fail('unterminated string');
    }
    function number() {
        var start = at;
        while (at < text.length && '+-0123456789.eE'.indexOf(text.charAt(at)) >= 0) { at++; }
        var result = Number(text.substring(start, at));
        if (isNaN(result)) { fail('bad number'); }
        return result;
    }
    function value() {
        white();
        var c = text.charAt(at);
        if (c === '{') {
            var object = {};
            at++;
            white();
            if (text.charAt(at) === '}') { at++; return object; }
            while (true) {
                white();
                if (text.charAt(at) !== '"') { fail('expected a key'); }
                var key = string();
                white();
                if (text.charAt(at++) !== ':') { fail('expected :'); }
                object[key] = value();
                white();
                var next = text.charAt(at++);
                if (next === '}') { return object; }
                if (next !== ',') { fail('expected , or }'); }
            }
        }
        if (c === '[') {
            var array = [];
            at++;
            white();
            if (text.charAt(at) === ']') { at++; return array; }
            while (true) {
                array.push(value());
                white();
                var after = text.charAt(at++);
                if (after === ']') { return array; }
                if (after !== ',') { fail('expected , or ]'); }
            }
        }
        if (c === '"') { return string(); }
        if (c === 't') { return word('true', true); }
        if (c === 'f') { return word('false', false); }
        if (c === 'n') { return word('null', null); }
        return number();
    }
    var result = value();
    white();
    if (at !== text.length) { fail('trailing text'); }
    return result;
}

function KivToolError(code, message, hint, classification) {
    this.code = code;
    this.message = message;
    this.hint = hint;
    this.classification = classification;
}

function kivFail(code, message, hint) {
    throw new KivToolError(code, message, hint || 'Check the names against the open project and retry.', 'recoverable');
}

function kivProject() {
    var project = app.project;
    if (!project) { throw new KivToolError('AE_NO_PROJECT', 'No After Effects project is open.', 'Open or create a project in After Effects first.', 'recoverable'); }
    return project;
}

/** @param {Project} project */
function kivItems(project) {
    var items = [];
    for (var i = 1; i <= project.numItems; i++) { items.push(project.item(i)); }
    return items;
}

/**
 * @param {Item} item
 * @returns {item is CompItem}
 */
function kivIsComp(item) { return item instanceof CompItem; }

/** @param {CompItem} comp */
function kivCompSummary(comp) {
    return { id: comp.id, name: comp.name, width: comp.width, height: comp.height, frameRate: comp.frameRate,
        duration: comp.duration, numLayers: comp.numLayers };
}

// A comp's settings, with its work area.
function kivGetComp(args) {
    var comp = kivFindComp(args, true);
    var summary = kivCompSummary(comp);
    summary.workAreaStart = comp.workAreaStart;
    summary.workAreaDuration = comp.workAreaDuration;
    return { comp: summary };
}

/** @param {AVLayer} layer */
function kivLayerType(layer) {
    var match = layer.matchName;
    if (match === 'ADBE Text Layer') { return 'text'; }
    if (match === 'ADBE Vector Layer') { return 'shape'; }
    if (match === 'ADBE Camera Layer') { return 'camera'; }
    if (match === 'ADBE Light Layer') { return 'light'; }
    if (layer.nullLayer) { return 'null'; }
    if (layer.source && layer.source instanceof CompItem) { return 'precomp'; }
    if (layer.source && layer.source.mainSource && layer.source.mainSource instanceof SolidSource) { return 'solid'; }
    return 'footage';
}

/** @param {AVLayer} layer */
function kivLayerSummary(layer) {
    return { id: layer.id, index: layer.index, name: layer.name, type: kivLayerType(layer), threeD: layer.threeDLayer === true,
        enabled: layer.enabled, inPoint: layer.inPoint, outPoint: layer.outPoint };
}

// A comp from {id} / {name} selectors, `target.comp`, `compId` or `compName`; the active
// comp when none is named and `useActive` is set.
/** @returns {CompItem} */
function kivFindComp(args, useActive) {
    var project = kivProject();
    var selector = (args.target && args.target.comp) || null;
    if (!selector && args.compId !== undefined && args.compId !== null) { selector = { id: args.compId }; }
    if (!selector && typeof args.compName === 'string' && args.compName !== '') { selector = { name: args.compName }; }
    if (!selector && args.comp !== undefined && args.comp !== null) { selector = args.comp; }
    if (!selector) {
        if (useActive && project.activeItem && kivIsComp(project.activeItem)) { return project.activeItem; }
        kivFail('COMP_NOT_FOUND', 'No composition was named and none is active.',
            'Name the composition by name or id (target.comp), or open one in After Effects.');
    }
    return kivResolveComp(selector);
}

// A layer by {id}, {index, name} or {name}; null when the selector finds nothing whole.
/**
 * @param {CompItem} comp
 * @returns {AVLayer}
 */
function kivFindLayer(comp, selector) {
    if (!selector) { return null; }
    for (var i = 1; i <= comp.numLayers; i++) {
        var layer = comp.layer(i);
        if (selector.id !== undefined && selector.id !== null) {
            if (layer.id === selector.id) { return layer; }
        } else if (selector.index !== undefined && selector.index !== null) {
            if (layer.index === selector.index) { return selector.name === undefined || layer.name === selector.name ? layer : null; }
        } else if (layer.name === selector.name) { return layer; }
    }
    return null;
}

function kivProjectInfo() {
    var project = app.project;
    if (!project) {
        return { projectName: 'No AE Project', projectPath: null, projectDirectory: null, directory: null,
            isSaved: false, isDirty: false, numItems: 0, activeCompName: null };
    }
    var file = project.file;
    var directory = file ? file.parent.fsName : null;
    var active = project.activeItem && kivIsComp(project.activeItem) ? project.activeItem.name : null;
    return { projectName: file ? file.name : 'Untitled Project', projectPath: file ? file.fsName : null,
        projectDirectory: directory, directory: directory, isSaved: file !== null, isDirty: project.dirty === true,
        numItems: project.numItems, activeCompName: active };
}

/** @param {PropertyBase} property */
function kivPropertyPath(property) {
    var names = [];
    var matchNames = [];
    var node = property;
    while (node && node.parentProperty) {
        names.unshift(node.name);
        matchNames.unshift(node.matchName);
        node = node.parentProperty;
    }
    return { path: names.join(' > '), matchNamePath: matchNames };
}

/** @param {KivPropertyNode} property */
function kivPropertyNode(property, depth, options) {
    var where = kivPropertyPath(property);
    var node = { name: property.name, matchName: property.matchName, propertyPath: where.path, matchNamePath: where.matchNamePath,
        index: property.propertyIndex };
    if (property.propertyType === PropertyType.PROPERTY) {
        node.kind = 'property';
        var animation = kivPropertyAnimation(property);
        if (options.includeExpressions && animation.expression !== undefined) {
            node.expression = animation.expression;
            node.expressionEnabled = animation.expressionEnabled;
            if (animation.expressionError !== undefined) { node.expressionError = animation.expressionError; }
        }
        if (options.includeValues) { node.value = kivPlainValue(property.value); }
        if (animation.animated) { node.animated = true; }
        if (options.includeKeyframes) {
            node.keyframes = [];
            for (var k = 0; animation.keys && k < animation.keys.length; k++) {
                var key = animation.keys[k];
                key.keyIndex = k + 1;
                node.keyframes.push(key);
            }
        } else { node.numKeys = property.numKeys; }
        return node;
    }
    node.kind = 'group';
    node.children = [];
    if (depth >= options.maxDepth) {
        node.childrenTruncated = property.numProperties > 0;
        return node;
    }
    node.childrenTruncated = false;
    for (var i = 1; i <= property.numProperties; i++) { node.children.push(kivPropertyNode(property.property(i), depth + 1, options)); }
    return node;
}

// Every property below a group that carries an expression.
/** @param {PropertyGroup} group */
function kivExpressionProperties(group, found) {
    for (var i = 1; i <= group.numProperties; i++) {
        var property = group.property(i);
        if (property.propertyType === PropertyType.PROPERTY) {
            if (property.canSetExpression && property.expression !== '') {
                var where = kivPropertyPath(property);
                found.push({ name: property.name, propertyPath: where.path, matchNamePath: where.matchNamePath,
                    expression: property.expression, expressionEnabled: property.expressionEnabled });
            }
        } else { kivExpressionProperties(property, found); }
    }
    return found;
}

function kivCompTree(args) {
    var comp = kivFindComp(args, true);
    var withExpressions = args.detail === 'with-expressions' || args.detail === 'full';
    var layers = [];
    for (var i = 1; i <= comp.numLayers; i++) {
        var layer = comp.layer(i);
        var summary = kivLayerSummary(layer);
        if (withExpressions) { summary.expressionProperties = kivExpressionProperties(layer, []); }
        layers.push(summary);
    }
    return { comp: kivCompSummary(comp), layers: layers };
}

/**
 * @param {AVLayer} layer
 * @param {Property} property
 */
function kivSelectedProperty(layer, property) {
    var where = kivPropertyPath(property);
    return { layerId: layer.id, layerIndex: layer.index, name: property.name, matchName: property.matchName,
        propertyPath: where.path, matchNamePath: where.matchNamePath };
}

function kivActiveContext() {
    var project = kivProject();
    var info = kivProjectInfo();
    var comp = project.activeItem && kivIsComp(project.activeItem) ? project.activeItem : null;
    var context = { projectName: info.projectName, activeComp: null, currentTime: null, selectedLayers: [],
        selectedProperties: [], selectedKeyframes: [] };
    if (!comp) { return context; }
    context.activeComp = { id: comp.id, name: comp.name, frameRate: comp.frameRate, width: comp.width, height: comp.height,
        duration: comp.duration };
    context.currentTime = comp.time;
    var layers = comp.selectedLayers;
    for (var i = 0; i < layers.length; i++) {
        var layer = /** @type {AVLayer} */ (layers[i]);
        context.selectedLayers.push(kivLayerSummary(layer));
        var properties = layer.selectedProperties;
        for (var p = 0; p < properties.length; p++) {
            var property = /** @type {Property} */ (properties[p]);
            if (property.propertyType !== PropertyType.PROPERTY) { continue; }
            var selected = kivSelectedProperty(layer, property);
            context.selectedProperties.push(selected);
            var keys = property.selectedKeys;
            for (var k = 0; k < keys.length; k++) {
                context.selectedKeyframes.push({ layerId: layer.id, layerIndex: layer.index, matchNamePath: selected.matchNamePath,
                    keyIndex: keys[k], time: property.keyTime(keys[k]) });
            }
        }
    }
    return context;
}

// The top-level group each `scope` reads; "all" reads every group of the layer.
var KIV_TREE_SCOPES = { transform: 'ADBE Transform Group', effects: 'ADBE Effect Parade', masks: 'ADBE Mask Parade',
    text: 'ADBE Text Properties', contents: 'ADBE Root Vectors Group', audio: 'ADBE Audio Group' };

// A layer's property groups by `target` {comp, layer} (or compName/compId with layerIndex/
// layerId). Three levels by default reach each mask's path and each effect's parameters.
function kivLayerPropertyTree(args) {
    var comp;
    var layer;
    if (args.target && args.target.layer !== undefined && args.target.layer !== null) {
        var found = kivTargetLayer(args);
        comp = found.comp;
        layer = found.layer;
    } else {
        comp = kivFindComp(args, true);
        var selector = args.layerId !== undefined && args.layerId !== null ? { id: args.layerId }
            : (args.layerIndex !== undefined && args.layerIndex !== null ? { index: args.layerIndex } : null);
        if (!selector) { kivFail('INVALID_ARGUMENT', 'No layer was named.', 'Name the layer in target.layer by name, index or id.'); }
        layer = kivResolveLayer(comp, selector);
    }
    var scope = args.scope === undefined || args.scope === null ? 'all' : args.scope;
    if (scope !== 'all' && !Object.prototype.hasOwnProperty.call(KIV_TREE_SCOPES, scope)) {
        var scopes = ['all'];
        for (var name in KIV_TREE_SCOPES) { if (Object.prototype.hasOwnProperty.call(KIV_TREE_SCOPES, name)) { scopes.push(name); } }
        kivFail('INVALID_ARGUMENT', 'scope ' + kivStringify(scope) + ' is not one of ' + scopes.join(', ') + '.', 'Pass scope as one of ' + scopes.join(', ') + '.');
    }
    var options = { includeValues: args.includeValues === true, includeExpressions: args.includeExpressions !== false,
        includeKeyframes: args.includeKeyframes === true, maxDepth: typeof args.maxDepth === 'number' ? args.maxDepth : 3 };
    var tree = [];
    for (var i = 1; i <= layer.numProperties; i++) {
        var group = layer.property(i);
        if (scope === 'all' || group.matchName === KIV_TREE_SCOPES[scope]) { tree.push(kivPropertyNode(group, 1, options)); }
    }
    // compId and layerId at the top are what the property picker keeps for its reference.
    return { comp: { id: comp.id, name: comp.name }, layer: { id: layer.id, index: layer.index, name: layer.name },
        compId: comp.id, layerId: layer.id, scope: scope, maxDepth: options.maxDepth, tree: tree };
}

function kivFindLayers(args) {
    var comps = [];
    if (args.target && args.target.comp) { comps.push(kivFindComp(args, false)); }
    else {
        var items = kivItems(kivProject());
        for (var i = 0; i < items.length; i++) { if (kivIsComp(items[i])) { comps.push(/** @type {CompItem} */ (items[i])); } }
    }
    var exact = args.matchMode !== 'contains';
    var wanted = String(args.name);
    var matches = [];
    for (var c = 0; c < comps.length; c++) {
        for (var l = 1; l <= comps[c].numLayers; l++) {
            var layer = comps[c].layer(l);
            var hit = exact ? layer.name === wanted : layer.name.toLowerCase().indexOf(wanted.toLowerCase()) >= 0;
            if (hit) { matches.push({ comp: { id: comps[c].id, name: comps[c].name }, layer: kivLayerSummary(layer) }); }
        }
    }
    return { matches: matches, count: matches.length, ambiguous: matches.length > 1 };
}

/** @param {Item} item */
function kivItemType(item) {
    if (kivIsComp(item)) { return 'composition'; }
    if (item instanceof FolderItem) { return 'folder'; }
    return 'footage';
}

function kivFindProjectItem(args) {
    var items = kivItems(kivProject());
    var selector = args.item || {};
    for (var i = 0; i < items.length; i++) {
        var item = items[i];
        if (args.type && kivItemType(item) !== args.type) { continue; }
        var hit = selector.id !== undefined && selector.id !== null ? item.id === selector.id : item.name === selector.name;
        if (hit) { return { existed: true, item: { id: item.id, name: item.name, type: kivItemType(item) } }; }
    }
    return { existed: false, item: null };
}

function kivProjectTree() {
    var project = kivProject();
    /** @param {FolderItem} folder */
    function children(folder) {
        var list = [];
        for (var i = 1; i <= folder.numItems; i++) {
            var item = folder.item(i);
            var entry = { id: item.id, name: item.name, type: kivItemType(item) };
            if (item instanceof FolderItem) { entry.children = children(item); }
            list.push(entry);
        }
        return list;
    }
    return { projectName: kivProjectInfo().projectName, numItems: project.numItems, root: { name: 'Root', children: children(project.rootFolder) } };
}

/** @param {Project} project */
function kivReferenceComps(project) {
    var comps = [];
    var footage = [];
    var items = kivItems(project);
    for (var i = 0; i < items.length; i++) {
        if (kivIsComp(items[i])) { comps.push({ id: items[i].id, itemId: items[i].id, name: items[i].name }); }
        else if (kivItemType(items[i]) === 'footage') { footage.push({ itemId: items[i].id, name: items[i].name }); }
    }
    return { comps: comps, footage: footage };
}

/** @param {CompItem} comp */
function kivReferenceLayerList(comp) {
    var layers = [];
    for (var i = 1; i <= comp.numLayers; i++) {
        var layer = comp.layer(i);
        layers.push({ id: layer.id, index: layer.index, name: layer.name, type: kivLayerType(layer) });
    }
    return layers;
}

function kivReferenceSnapshot(args) {
    var project = kivProject();
    var listed = kivReferenceComps(project);
    var active = project.activeItem && kivIsComp(project.activeItem) ? project.activeItem : null;
    var selected = null;
    if (typeof args.compName === 'string' && args.compName !== '') { selected = kivFindComp({ compName: args.compName }, false); }
    else if (active) { selected = active; }
    return { projectName: kivProjectInfo().projectName, activeCompName: active ? active.name : null,
        selectedCompName: selected ? selected.name : null, status: 'Read ' + listed.comps.length + ' compositions.',
        source: 'ae', comps: listed.comps, layers: selected ? kivReferenceLayerList(selected) : [], footage: listed.footage };
}

function kivReferenceLayers(args) {
    var comp = kivFindComp({ compName: args.compName }, false);
    var layers = kivReferenceLayerList(comp);
    return { selectedCompName: comp.name, status: 'Read ' + layers.length + ' layers.', layers: layers };
}

/**
 * @param {PropertyGroup} layer
 * @returns {KivPropertyNode}
 */
function kivFindProperty(layer, selector) {
    var path = selector.matchNamePath;
    if (!path && selector.segments) {
        path = [];
        for (var s = 0; s < selector.segments.length; s++) { path.push(selector.segments[s].matchName); }
    }
    if (!path && selector.matchName) { path = [selector.matchName]; }
    var node = layer;
    for (var i = 0; node && i < path.length; i++) {
        var step = path[i];
        node = node.property(typeof step === 'string' ? step : step.matchName);
    }
    return /** @type {KivPropertyNode} */ (node) || null;
}

// One reference read again: fresh when every selector still finds what it named.
function kivResolveOne(ref) {
    var target = ref.target || {};
    var stale = function (summary) { return { ref: ref, ok: false, stale: true, summary: summary, ids: target }; };
    kivProject();
    if (ref.kind === 'footage') {
        var found = kivFindProjectItem({ item: target.item, type: 'footage' });
        if (!found.existed) { return stale('Footage item is gone.'); }
        return { ref: ref, ok: true, stale: false, summary: 'Footage ' + found.item.name + '.', ids: { item: { id: found.item.id } } };
    }
    var comp = null;
    try { comp = kivFindComp({ target: { comp: target.comp } }, false); } catch (missing) { return stale('Composition is gone.'); }
    var ids = { comp: { id: comp.id } };
    if (!target.layer) {
        return { ref: ref, ok: true, stale: false, summary: 'Composition ' + comp.name + ' (' + comp.numLayers + ' layers).', ids: ids };
    }
    var layer = kivFindLayer(comp, target.layer);
    if (!layer) { return stale('Layer ' + kivStringify(target.layer) + ' is gone or was renamed in ' + comp.name + '.'); }
    ids.layer = { id: layer.id };
    var summary = 'Layer ' + layer.name + ' in ' + comp.name + '.';
    if (target.property) {
        var property = kivFindProperty(layer, target.property);
        if (!property) { return stale('Property is gone from layer ' + layer.name + '.'); }
        ids.property = { matchNamePath: kivPropertyPath(property).matchNamePath };
        summary = property.name + ' of ' + layer.name + (property.propertyType === PropertyType.PROPERTY && property.expression ? ' (expression: ' + property.expression + ')' : '') + '.';
    }
    if (target.range) { ids.range = target.range; }
    return { ref: ref, ok: true, stale: false, summary: summary, ids: ids };
}

function kivResolveReferences(args) {
    var references = [];
    for (var i = 0; i < args.refs.length; i++) { references.push(kivResolveOne(args.refs[i])); }
    return { references: references };
}

function kivSelectLayers(args) {
    var comp = kivFindComp(args, true);
    var mode = args.mode === 'add' ? 'add' : 'replace';
    var wanted = [];
    for (var i = 0; i < args.layers.length; i++) {
        var layer = kivFindLayer(comp, args.layers[i]);
        if (!layer) { kivFail('LAYER_NOT_FOUND', 'Layer ' + kivStringify(args.layers[i]) + ' was not found in ' + comp.name + '.'); }
        wanted.push(layer);
    }
    if (mode === 'replace') { for (var l = 1; l <= comp.numLayers; l++) { comp.layer(l).selected = false; } }
    for (var w = 0; w < wanted.length; w++) { wanted[w].selected = true; }
    var selected = [];
    for (var s = 0; s < comp.selectedLayers.length; s++) { selected.push(kivLayerSummary(/** @type {AVLayer} */ (comp.selectedLayers[s]))); }
    return { comp: { id: comp.id, name: comp.name }, selectedLayers: selected };
}

function kivGetLayer(args) {
    var comp = kivFindComp({ target: { comp: args.target.comp } }, true);
    var layer = kivFindLayer(comp, args.target.layer);
    if (!layer) { kivFail('LAYER_NOT_FOUND', 'Layer ' + kivStringify(args.target.layer) + ' was not found in ' + comp.name + '.'); }
    var summary = kivLayerSummary(layer);
    summary.parent = layer.parent ? { id: layer.parent.id, name: layer.parent.name } : null;
    summary.trackMatte = kivMatteState(layer);
    // The size of the footage, solid or comp a layer shows; text, shape, camera and light layers have no source.
    var source = layer.source;
    if (source && typeof source.width === 'number' && typeof source.height === 'number') {
        summary.source = { name: source.name, width: source.width, height: source.height };
        if (source.id !== undefined) { summary.source.id = source.id; }
    }
    // Transform values are those at the comp's current time (transformTime); a keyed or
    // expression-driven property is also listed in `animation` with its keys and easing, so
    // a read never shows one moment of an animation as if it were the whole.
    var transform = layer.property('ADBE Transform Group');
    summary.transform = {};
    summary.transformTime = comp.time;
    if (transform) {
        for (var i = 1; i <= transform.numProperties; i++) {
            var property = transform.property(i);
            summary.transform[property.name] = property.value;
            var animation = kivPropertyAnimation(property);
            if (animation.animated || animation.expression !== undefined) {
                summary.animation = summary.animation || {};
                summary.animation[property.name] = animation;
            }
        }
    }
    return { comp: { id: comp.id, name: comp.name }, layer: summary };
}

// Delivery checks of a comp: things a reviewer would send back.
function kivProofComp(args) {
    var comp = kivFindComp(args, true);
    var checks = [];
    var disabled = [];
    var outside = [];
    var brokenExpressions = [];
    for (var i = 1; i <= comp.numLayers; i++) {
        var layer = comp.layer(i);
        if (!layer.enabled) { disabled.push(layer.name); }
        if (layer.outPoint <= 0 || layer.inPoint >= comp.duration) { outside.push(layer.name); }
        var expressions = kivExpressionProperties(layer, []);
        for (var e = 0; e < expressions.length; e++) {
            if (!expressions[e].expressionEnabled) { brokenExpressions.push(layer.name + ': ' + expressions[e].propertyPath); }
        }
    }
    checks.push({ name: 'hasLayers', ok: comp.numLayers > 0, detail: comp.numLayers + ' layers' });
    checks.push({ name: 'layersInsideDuration', ok: outside.length === 0, detail: outside });
    checks.push({ name: 'noDisabledLayers', ok: disabled.length === 0, detail: disabled });
    checks.push({ name: 'expressionsEnabled', ok: brokenExpressions.length === 0, detail: brokenExpressions });
    var passed = true;
    for (var c = 0; c < checks.length; c++) { passed = passed && checks[c].ok; }
    return { comp: kivCompSummary(comp), passed: passed, checks: checks };
}

function kivSaveProject(args) {
    var project = kivProject();
    var previous = project.file ? project.file.fsName : null;
    if (typeof args.path === 'string' && args.path !== '') { project.save(new File(args.path)); }
    else if (project.file) { project.save(); }
    else { kivFail('PROJECT_NOT_SAVED', 'The project has never been saved; name a path to save it to.', 'Call save_project with a path ending in .aep.'); }
    return { path: project.file.fsName, previousPath: previous };
}

function kivOpenProject(args) {
    var file = new File(args.path);
    if (!file.exists) { kivFail('FILE_NOT_FOUND', args.path + ' does not exist.', 'Name an existing .aep file.'); }
    app.open(file);
    return kivProjectInfo();
}

function kivReduceProject(args) {
    var project = kivProject();
    var comps = [];
    for (var i = 0; i < args.compNames.length; i++) { comps.push(kivFindComp({ compName: args.compNames[i] }, false)); }
    var before = project.numItems;
    project.reduceProject(comps);
    return { removedItems: before - project.numItems, numItems: project.numItems };
}

function kivProjectCheckpoint(args) {
    var project = kivProject();
    if (!project.file) { kivFail('PROJECT_NOT_SAVED', 'A checkpoint needs a saved project.', 'Save the project first.'); }
    project.save();
    var folder = new Folder(project.file.parent.fsName + '/.kiv-files/checkpoints');
    if (!folder.exists) { folder.create(); }
    var stamp = new Date().getTime();
    var label = typeof args.label === 'string' && args.label !== '' ? args.label.replace(/[^A-Za-z0-9_-]/g, '_') : 'checkpoint';
    var copy = new File(folder.fsName + '/' + label + '-' + stamp + '.aep');
    if (!project.file.copy(copy.fsName)) { kivFail('CHECKPOINT_FAILED', 'The checkpoint copy could not be written.', 'Check the project folder.'); }
    return { checkpointPath: copy.fsName, projectPath: project.file.fsName };
}

// Frames of a comp at even times, or at the given `times`, saved as PNG files into a
// folder the runtime chose.
function kivSaveFrames(args) {
    var comp = kivFindComp(args, true);
    var times = [];
    if (kivIsArray(args.times)) {
        for (var t = 0; t < args.times.length; t++) {
            if (typeof args.times[t] !== 'number' || !isFinite(args.times[t]) || args.times[t] < 0 || args.times[t] > comp.duration) {
                kivFail('INVALID_ARGUMENT', 'Frame time ' + args.times[t] + ' lies outside ' + comp.name + ' (0 to ' + comp.duration + ' s).',
                    'Give times in seconds between 0 and the composition duration.');
            }
            times.push(args.times[t]);
        }
    } else {
        var count = typeof args.frames === 'number' && args.frames > 0 ? Math.floor(args.frames) : 1;
        for (var i = 0; i < count; i++) { times.push(count === 1 ? 0 : (comp.duration - 1 / comp.frameRate) * i / (count - 1)); }
    }
    var folder = new Folder(args.outputDir);
    if (!folder.exists) { folder.create(); }
    var frames = [];
    for (var f = 0; f < times.length; f++) {
        var file = new File(folder.fsName + '/' + (args.prefix || 'frame-') + (f + 1) + '.png');
        comp.saveFrameToPng(times[f], file);
        frames.push({ time: times[f], path: file.fsName });
    }
    return { comp: kivCompSummary(comp), frames: frames };
}

function kivExecuteRawJsx(args) {
    var value = eval(args.script);
    if (value === undefined) { value = null; }
    return { result: value };
}

// A Dock button's expression, set on every selected property of the active comp that
// can carry one.
function kivApplyExpression(code) {
    var project = kivProject();
    var comp = project.activeItem && kivIsComp(project.activeItem) ? project.activeItem : null;
    if (!comp) { return kivStringify({ ok: false, applied: 0 }); }
    app.beginUndoGroup('Kiv: Dock expression');
    var applied = 0;
    try {
        for (var i = 0; i < comp.selectedLayers.length; i++) {
            var properties = /** @type {Property[]} */ (comp.selectedLayers[i].selectedProperties);
            for (var p = 0; p < properties.length; p++) {
                if (properties[p].propertyType === PropertyType.PROPERTY && properties[p].canSetExpression) {
                    properties[p].expression = code;
                    applied++;
                }
            }
        }
    } finally {
        app.endUndoGroup();
    }
    return kivStringify({ ok: true, applied: applied });
}

var KIV_TOOLS = {
    get_project_info: function () { return kivProjectInfo(); },
    get_project: function () { return kivProjectInfo(); },
    get_active_context: function () { return kivActiveContext(); },
    get_comp_tree: kivCompTree,
    get_comp: kivGetComp,
    get_layer: kivGetLayer,
    get_project_tree: kivProjectTree,
    find_layer: kivFindLayers,
    find_project_item: kivFindProjectItem,
    get_layer_property_tree: kivLayerPropertyTree,
    open_comp: function (args) { var comp = kivFindComp(args, false); comp.openInViewer(); return { comp: kivCompSummary(comp) }; },
    select_layers: kivSelectLayers,
    proof_comp: kivProofComp,
    kiv_reference_snapshot: kivReferenceSnapshot,
    kiv_reference_layers: kivReferenceLayers,
    kiv_reference_resolve: kivResolveReferences,
    execute_raw_jsx: kivExecuteRawJsx,
    save_project: kivSaveProject,
    open_project: kivOpenProject,
    reduce_project: kivReduceProject,
    project_checkpoint: kivProjectCheckpoint,
    save_frames: kivSaveFrames
};

// Adds a family's tools to the dispatch table; `changing` names those that run in an undo group.
function kivRegister(tools, changing) {
    for (var name in tools) { if (Object.prototype.hasOwnProperty.call(tools, name)) { KIV_TOOLS[name] = tools[name]; } }
    for (var i = 0; i < changing.length; i++) { KIV_CHANGING_TOOLS[changing[i]] = true; }
}

// Whether this call changes the project: a tool's entry is true, or a test of the call's
// arguments for a tool that also reads.
function kivChangesProject(tool, args) {
    var changing = KIV_CHANGING_TOOLS[tool];
    return changing === true || (typeof changing === 'function' && changing(args) === true);
}

function kivSummary(tool) {
    return tool + ' completed.';
}

function kivErrorEnvelope(tool, error) {
    if (error instanceof KivToolError) {
        var envelope = { ok: false, toolName: tool, summary: error.message,
            error: { code: error.code, message: error.message, hint: error.hint, classification: error.classification } };
        if (error.evidence) { envelope.evidence = error.evidence; }
        if (error.data) { envelope.data = error.data; }
        return envelope;
    }
    var line = typeof error.line === 'number' ? error.line : null;
    var message = String(error.message || error) + (line === null ? '' : ' (line ' + line + ')');
    return { ok: false, toolName: tool, summary: message,
        error: { code: 'AE_SCRIPT_ERROR', message: message, hint: 'Read the current After Effects state before retrying.',
            classification: 'unknown_outcome', line: line } };
}

// One tool's envelope: a change whose read-back disagrees is a failure with its evidence.
function kivRunTool(tool, args) {
    var body = KIV_TOOLS[tool];
    if (!body) { kivFail('UNKNOWN_TOOL', 'The panel does not know the tool ' + tool + '.', 'Update the Kiv panel.'); }
    var result = body(args || {});
    if (!(result instanceof KivChange)) { return { ok: true, toolName: tool, summary: kivSummary(tool), data: result }; }
    if (!result.evidence.verified) {
        var mismatch = new KivToolError('READBACK_MISMATCH', result.summary + ' The read-back does not match: ' + result.evidence.reason,
            'Read the current state with ' + result.evidence.readbackTool + ' before retrying.', 'unknown_outcome');
        mismatch.evidence = result.evidence;
        mismatch.data = result.data;
        throw mismatch;
    }
    var envelope = { ok: true, toolName: tool, summary: result.summary, data: result.data, evidence: result.evidence };
    if (result.warnings && result.warnings.length > 0) { envelope.warnings = result.warnings; }
    return envelope;
}

// Runs one job and answers its envelope as JSON text; never throws. A changing tool runs
// in one undo group.
function kivDispatch(jobText) {
    var tool = 'unknown';
    var grouped = false;
    try {
        var job = kivParse(jobText);
        tool = job.tool;
        if (kivChangesProject(tool, job.args || {})) {
            kivProject();
            app.beginUndoGroup('Kiv: ' + tool);
            grouped = true;
        }
        var envelope = kivRunTool(tool, job.args);
        if (grouped) { app.endUndoGroup(); grouped = false; }
        return kivStringify(envelope);
    } catch (error) {
        if (grouped) { try { app.endUndoGroup(); } catch (ignored) { } }
        return kivStringify(kivErrorEnvelope(tool, error));
    }
}

// The tool families, loaded in order from the `host` folder beside this file.
(function () {
    var folder = new File($.fileName).parent.fsName + '/host/';
    var files = ['resolve.jsx', 'evidence.jsx', 'project_items.jsx', 'layers.jsx', 'properties.jsx', 'effects_masks.jsx', 'keyframes_paths.jsx', 'shortcuts.jsx', 'arrange.jsx', 'markers.jsx', 'batch.jsx'];
    for (var i = 0; i < files.length; i++) { $.evalFile(new File(folder + files[i])); }
})();
