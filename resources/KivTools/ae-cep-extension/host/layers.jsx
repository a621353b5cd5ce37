// Layers themselves: creating them and changing the layer (name, switches, parent,
// timing, blend mode) or deleting it.

/** @type {Object<string, keyof typeof BlendingMode>} */
var KIV_BLEND_MODES = { normal: 'NORMAL', add: 'ADD', multiply: 'MULTIPLY', screen: 'SCREEN', overlay: 'OVERLAY' };
var KIV_LAYER_SWITCHES = { enabled: 'enabled', solo: 'solo', shy: 'shy', locked: 'locked', threeD: 'threeDLayer', motionBlur: 'motionBlur' };
var KIV_LAYER_TYPES = { solid: true, text: true, shape: true, 'null': true, adjustment: true, camera: true, light: true };

function kivBlendName(code) {
    for (var name in KIV_BLEND_MODES) {
        if (Object.prototype.hasOwnProperty.call(KIV_BLEND_MODES, name) && BlendingMode[KIV_BLEND_MODES[name]] === code) { return name; }
    }
    return 'other';
}

// What set_layer can change and read back, as JSON.
/** @param {AVLayer} layer */
function kivLayerState(layer) {
    var state = { name: layer.name, parent: layer.parent ? layer.parent.id : null, inPoint: layer.inPoint, outPoint: layer.outPoint,
        startTime: layer.startTime, blendMode: kivBlendName(layer.blendingMode) };
    for (var key in KIV_LAYER_SWITCHES) {
        if (Object.prototype.hasOwnProperty.call(KIV_LAYER_SWITCHES, key)) { state[key] = layer[KIV_LAYER_SWITCHES[key]] === true; }
    }
    return state;
}

function kivTimeArgument(args, key) {
    if (typeof args[key] !== 'number' || !isFinite(args[key])) { kivFail('INVALID_ARGUMENT', key + ' must be a number of seconds.', 'Pass ' + key + ' in seconds.'); }
    return args[key];
}

/**
 * @param {CompItem} comp
 * @param {AVLayer} layer
 */
function kivDeleteLayer(comp, layer) {
    var gone = { id: layer.id, name: layer.name, index: layer.index };
    layer.remove();
    var left = kivFindLayer(kivResolveComp({ id: comp.id }), { id: gone.id });
    return new KivChange('Deleted layer ' + gone.name + '.', { comp: { id: comp.id, name: comp.name }, deleted: gone },
        kivEvidence('get_comp_tree', { exists: false }, { exists: left !== null }));
}

// Checks every argument before the first change, so a refused call changes nothing.
function kivSetLayer(args) {
    var found = kivTargetLayer(args);
    var comp = found.comp;
    var layer = found.layer;
    if (args.action === 'delete') { return kivDeleteLayer(comp, layer); }
    if (args.action !== undefined && args.action !== null) { kivFail('INVALID_ARGUMENT', 'Unknown layer action ' + kivStringify(args.action) + '.', 'Leave action out to change the layer, or pass "delete".'); }
    var expected = {};
    var key;
    if (args.name !== undefined) {
        if (typeof args.name !== 'string' || args.name === '') { kivFail('INVALID_ARGUMENT', 'name must be a non-empty text.', 'Pass the new layer name.'); }
        expected.name = args.name;
    }
    for (key in KIV_LAYER_SWITCHES) {
        if (Object.prototype.hasOwnProperty.call(KIV_LAYER_SWITCHES, key) && args[key] !== undefined) {
            if (typeof args[key] !== 'boolean') { kivFail('INVALID_ARGUMENT', key + ' must be true or false.', 'Pass ' + key + ' as a boolean.'); }
            expected[key] = args[key];
        }
    }
    var parent = null;
    if (args.parent !== undefined) {
        parent = args.parent === null ? null : kivResolveLayer(comp, args.parent);
        if (parent === layer) { kivFail('INVALID_ARGUMENT', 'A layer can not be its own parent.', 'Name another layer as parent, or null to clear it.'); }
        for (var up = parent; up; up = /** @type {AVLayer} */ (up.parent)) {
            if (up.id === layer.id) { kivFail('INVALID_ARGUMENT', layer.name + ' is already above ' + parent.name + ' in the parent chain.', 'Clear the other parent link first.'); }
        }
        expected.parent = parent ? parent.id : null;
    }
    var times = ['startTime', 'inPoint', 'outPoint'];
    for (var t = 0; t < times.length; t++) { if (args[times[t]] !== undefined) { expected[times[t]] = kivTimeArgument(args, times[t]); } }
    var inPoint = expected.inPoint !== undefined ? expected.inPoint : layer.inPoint;
    var outPoint = expected.outPoint !== undefined ? expected.outPoint : layer.outPoint;
    if (expected.startTime === undefined && outPoint <= inPoint) { kivFail('INVALID_ARGUMENT', 'The out point must come after the in point.', 'Pass an outPoint later than the inPoint.'); }
    if (args.blendMode !== undefined) {
        if (!Object.prototype.hasOwnProperty.call(KIV_BLEND_MODES, args.blendMode)) { kivFail('INVALID_ARGUMENT', 'Unknown blend mode ' + kivStringify(args.blendMode) + '.', 'Use normal, add, multiply, screen or overlay.'); }
        expected.blendMode = args.blendMode;
    }
    var changed = 0;
    for (key in expected) { if (Object.prototype.hasOwnProperty.call(expected, key)) { changed++; } }
    if (changed === 0) { kivFail('INVALID_ARGUMENT', 'Nothing to change was given.', 'Pass at least one of name, enabled, solo, shy, locked, threeD, motionBlur, parent, startTime, inPoint, outPoint, blendMode, or action "delete".'); }

    // A locked layer takes no change in After Effects: unlock it for the change, then restore.
    var wasLocked = layer.locked;
    if (wasLocked) { layer.locked = false; }
    if (expected.name !== undefined) { layer.name = expected.name; }
    if (args.parent !== undefined) { layer.parent = parent; }
    if (expected.startTime !== undefined) { layer.startTime = expected.startTime; }
    if (expected.inPoint !== undefined) { layer.inPoint = expected.inPoint; }
    if (expected.outPoint !== undefined) { layer.outPoint = expected.outPoint; }
    if (expected.blendMode !== undefined) { layer.blendingMode = BlendingMode[KIV_BLEND_MODES[expected.blendMode]]; }
    for (key in KIV_LAYER_SWITCHES) {
        if (Object.prototype.hasOwnProperty.call(KIV_LAYER_SWITCHES, key) && expected[key] !== undefined && key !== 'locked') { layer[KIV_LAYER_SWITCHES[key]] = expected[key]; }
    }
    if (wasLocked || expected.locked !== undefined) { layer.locked = expected.locked !== undefined ? expected.locked : wasLocked; }

    var state = kivLayerState(kivFindLayer(kivResolveComp({ id: comp.id }), { id: layer.id }));
    var actual = {};
    for (key in expected) { if (Object.prototype.hasOwnProperty.call(expected, key)) { actual[key] = state[key]; } }
    return new KivChange('Changed layer ' + state.name + '.', { comp: { id: comp.id, name: comp.name }, layer: kivLayerSummary(layer), state: state },
        kivEvidence('get_layer', expected, actual));
}

function kivColorArgument(value, fallback) {
    if (value === undefined || value === null) { return fallback; }
    if (!kivIsArray(value) || value.length !== 3) { kivFail('INVALID_ARGUMENT', 'color must be three numbers from 0 to 1.', 'Pass color as [r, g, b], for example [1, 0.5, 0].'); }
    for (var i = 0; i < 3; i++) {
        if (typeof value[i] !== 'number' || value[i] < 0 || value[i] > 1) { kivFail('INVALID_ARGUMENT', 'color must be three numbers from 0 to 1.', 'Pass color as [r, g, b], for example [1, 0.5, 0].'); }
    }
    return value;
}

/** @param {CompItem} comp */
function kivNewLayer(comp, type, args) {
    var name = typeof args.name === 'string' && args.name !== '' ? args.name : null;
    if (type === 'text') { return comp.layers.addText(typeof args.text === 'string' ? args.text : (name || 'Text')); }
    if (type === 'solid' || type === 'adjustment') {
        var color = kivColorArgument(args.color, type === 'adjustment' ? [1, 1, 1] : [0.5, 0.5, 0.5]);
        var solid = comp.layers.addSolid(color, name || (type === 'adjustment' ? 'Adjustment Layer' : 'Solid'), comp.width, comp.height, comp.pixelAspect);
        if (type === 'adjustment') { solid.adjustmentLayer = true; }
        return solid;
    }
    if (type === 'shape') { return comp.layers.addShape(); }
    if (type === 'null') { return comp.layers.addNull(); }
    if (type === 'camera') { return comp.layers.addCamera(name || 'Camera 1', [comp.width / 2, comp.height / 2]); }
    return comp.layers.addLight(name || 'Light 1', [comp.width / 2, comp.height / 2]);
}

/** @param {AVLayer} layer */
function kivCreatedState(layer) {
    var state = { name: layer.name, type: kivLayerType(layer) };
    if (state.type === 'text') { state.text = layer.property('ADBE Text Properties').property('ADBE Text Document').value.text; }
    if (state.type === 'solid') { state.color = layer.source.mainSource.color; state.adjustment = layer.adjustmentLayer === true; }
    return state;
}

var KIV_CREATED_TYPE = { adjustment: 'solid' };

function kivCreateLayer(args) {
    var comp = kivFindComp(args, true);
    var type = args.type;
    if (typeof type !== 'string' || !Object.prototype.hasOwnProperty.call(KIV_LAYER_TYPES, type)) {
        kivFail('INVALID_LAYER_TYPE', 'Unknown layer type ' + kivStringify(type) + '.', 'Use solid, text, shape, null, adjustment, camera or light.');
    }
    var color = type === 'solid' || type === 'adjustment' ? kivColorArgument(args.color, null) : null;
    var layer = /** @type {AVLayer} */ (kivNewLayer(comp, type, args));
    if (typeof args.name === 'string' && args.name !== '' && layer.name !== args.name) { layer.name = args.name; }
    var expected = { name: layer.name, type: KIV_CREATED_TYPE[type] || type };
    if (type === 'text') { expected.text = typeof args.text === 'string' ? args.text : layer.name; }
    if (type === 'solid' || type === 'adjustment') { expected.color = color || layer.source.mainSource.color; expected.adjustment = type === 'adjustment'; }
    var fresh = kivFindLayer(kivResolveComp({ id: comp.id }), { id: layer.id });
    var actual = fresh ? kivCreatedState(fresh) : { name: null };
    return new KivChange('Created ' + type + ' layer ' + layer.name + ' in ' + comp.name + '.',
        { comp: { id: comp.id, name: comp.name }, layer: kivLayerSummary(layer) }, kivEvidence('get_layer', expected, actual));
}

kivRegister({
    set_layer: kivSetLayer,
    create_layer: kivCreateLayer
}, ['set_layer', 'create_layer']);
