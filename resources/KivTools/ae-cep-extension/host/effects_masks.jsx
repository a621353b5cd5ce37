// Effects and masks added to a layer, a layer duplicated, and a comp's settings, work
// area and current time.

function kivResolveEffect(name) {
    var found = [];
    for (var e = 0; e < app.effects.length; e++) {
        if (app.effects[e].matchName === name || app.effects[e].displayName === name) { found.push(app.effects[e]); }
    }
    if (found.length === 0) {
        kivFail('EFFECT_NOT_FOUND', 'No installed effect is named ' + kivStringify(name) + '.', 'Read the installed effects with list_installed_effects and pass a matchName from it.');
    }
    if (found.length > 1) { kivFail('EFFECT_NOT_FOUND', 'Several installed effects are named ' + kivStringify(name) + '.', 'Pass the effect by its matchName.'); }
    return found[0];
}

var KIV_EFFECT_PARAMETER_LIMIT = 12;

// A parameter's value type by name: what add_effect_with_params takes for it.
function kivParameterType(property) {
    var type = property.propertyValueType;
    if (type === PropertyValueType.OneD) { return 'number'; }
    if (type === PropertyValueType.TwoD || type === PropertyValueType.TwoD_SPATIAL) { return 'point2d'; }
    if (type === PropertyValueType.ThreeD || type === PropertyValueType.ThreeD_SPATIAL) { return 'point3d'; }
    if (type === PropertyValueType.COLOR) { return 'color'; }
    if (type === PropertyValueType.LAYER_INDEX) { return 'layer'; }
    if (type === PropertyValueType.MASK_INDEX) { return 'mask'; }
    if (type === PropertyValueType.NO_VALUE) { return 'none'; }
    return 'custom';
}

// The parameters of installed effects by match name, [{name, matchName, type}] each. After
// Effects lists parameters only on an applied effect, so each effect is applied once to a
// text layer of a scratch comp, removed again within one undo step.
function kivEffectParameters(matchNames) {
    var parameters = {};
    if (matchNames.length === 0) { return parameters; }
    app.beginUndoGroup('Kiv: read effect parameters');
    var scratch = null;
    try {
        scratch = kivProject().items.addComp('Kiv effect parameters', 100, 100, 1, 1, 24);
        var parade = scratch.layers.addText('').property('ADBE Effect Parade');
        for (var i = 0; i < matchNames.length; i++) {
            var list = [];
            if (parade.canAddProperty(matchNames[i])) {
                var effect = parade.addProperty(matchNames[i]);
                for (var p = 1; p <= effect.numProperties; p++) {
                    var param = effect.property(p);
                    list.push({ name: param.name, matchName: param.matchName, type: kivParameterType(param) });
                }
                effect.remove();
            }
            parameters[matchNames[i]] = list;
        }
    } finally {
        if (scratch) { scratch.remove(); }
        app.endUndoGroup();
    }
    return parameters;
}

// Adds an effect and sets its parameters ({name or matchName: value}), all checked first.
function kivAddEffect(args) {
    var found = kivTargetLayer(args);
    var effectName = typeof args.effect === 'string' ? args.effect : args.effectName;
    var installed = kivResolveEffect(effectName);
    var parade = found.layer.property('ADBE Effect Parade');
    if (!parade || !parade.canAddProperty(installed.matchName)) {
        kivFail('EFFECT_NOT_AVAILABLE', installed.displayName + ' can not be added to ' + found.layer.name + '.', 'Effects go on footage, solid, text and shape layers, not on cameras or lights.');
    }
    var params = args.params || {};
    var effect = parade.addProperty(installed.matchName);
    var expected = kivWriteNewValues(effect, kivOwnKeys(params), function (key) {
        var param = effect.property(key);
        if (!param || param.propertyType !== PropertyType.PROPERTY) {
            kivFail('PROPERTY_NOT_FOUND', installed.displayName + ' has no parameter ' + kivStringify(key) + '.', kivHoldsText(effect, kivChildren(effect)) + 'Name a parameter by one of these names or its matchName.');
        }
        return param;
    }, params);
    var freshParade = kivFindLayer(kivResolveComp({ id: found.comp.id }), { id: found.layer.id }).property('ADBE Effect Parade');
    var fresh = freshParade.property(freshParade.numProperties);
    var actual = {};
    for (var a in expected) { if (Object.prototype.hasOwnProperty.call(expected, a)) { actual[a] = kivPlainValue(fresh.property(a).value); } }
    expected.matchName = installed.matchName;
    actual.matchName = fresh.matchName;
    var where = kivPropertyPath(fresh);
    return new KivChange('Added ' + fresh.name + ' to ' + found.layer.name + '.',
        { comp: { id: found.comp.id, name: found.comp.name }, layer: { id: found.layer.id, name: found.layer.name },
            effect: { name: fresh.name, matchName: fresh.matchName, index: fresh.propertyIndex, matchNamePath: where.matchNamePath } },
        kivEvidence('get_layer_property_tree', expected, actual));
}

// A mask from a rectangle [left, top, width, height] or from vertices.
function kivCreateMask(args) {
    var found = kivTargetLayer(args);
    var masks = found.layer.property('ADBE Mask Parade');
    if (!masks) { kivFail('INVALID_LAYER_TYPE', found.layer.name + ' can not take masks.', 'Masks go on footage, solid, text and shape layers.'); }
    var path;
    if (kivNumbers(args.rect, 4)) {
        var r = args.rect;
        if (r[2] <= 0 || r[3] <= 0) { kivFail('INVALID_ARGUMENT', 'rect needs a width and height above 0.', 'Pass rect as [left, top, width, height].'); }
        path = { vertices: [[r[0], r[1]], [r[0] + r[2], r[1]], [r[0] + r[2], r[1] + r[3]], [r[0], r[1] + r[3]]], closed: true };
    } else if (args.vertices !== undefined) {
        path = { vertices: args.vertices, inTangents: args.inTangents, outTangents: args.outTangents, closed: args.closed !== false };
    } else { kivFail('INVALID_ARGUMENT', 'A mask needs rect or vertices.', 'Pass rect as [left, top, width, height], or vertices as [[x, y], …].'); }
    var shapeProperty = { propertyValueType: PropertyValueType.SHAPE, name: 'Mask Path' };
    var shape = kivAeValue(shapeProperty, path);
    var mask = masks.addProperty('ADBE Mask Atom');
    if (typeof args.name === 'string' && args.name !== '') { mask.name = args.name; }
    mask.property('ADBE Mask Shape').setValue(shape);
    var freshMasks = kivFindLayer(kivResolveComp({ id: found.comp.id }), { id: found.layer.id }).property('ADBE Mask Parade');
    var fresh = freshMasks.property(freshMasks.numProperties);
    return new KivChange('Added mask ' + fresh.name + ' to ' + found.layer.name + '.',
        { comp: { id: found.comp.id, name: found.comp.name }, layer: { id: found.layer.id, name: found.layer.name }, mask: { name: fresh.name, index: fresh.propertyIndex } },
        kivEvidence('get_path', kivPlainValue(shape), kivPlainValue(fresh.property('ADBE Mask Shape').value)));
}

function kivDuplicateLayer(args) {
    var found = kivTargetLayer(args);
    var copy = /** @type {AVLayer} */ (found.layer.duplicate());
    if (typeof args.name === 'string' && args.name !== '') { copy.name = args.name; }
    var fresh = kivFindLayer(kivResolveComp({ id: found.comp.id }), { id: copy.id });
    var expected = { name: copy.name, type: kivLayerType(found.layer), index: found.layer.index - 1 };
    var actual = fresh ? { name: fresh.name, type: kivLayerType(fresh), index: fresh.index } : {};
    return new KivChange('Duplicated ' + found.layer.name + '.', { comp: { id: found.comp.id, name: found.comp.name }, layer: kivLayerSummary(copy) },
        kivEvidence('get_layer', expected, actual));
}

var KIV_COMP_SETTINGS = ['name', 'width', 'height', 'pixelAspect', 'duration', 'frameRate'];

function kivSetCompSettings(args) {
    var comp = kivFindComp(args, false);
    var expected = {};
    for (var i = 0; i < KIV_COMP_SETTINGS.length; i++) {
        var key = KIV_COMP_SETTINGS[i];
        if (args[key] === undefined) { continue; }
        if (key === 'name') {
            if (typeof args.name !== 'string' || args.name === '') { kivFail('INVALID_ARGUMENT', 'name must be a non-empty text.', 'Pass the new name.'); }
            expected.name = args.name;
        } else if (key === 'frameRate') {
            expected.frameRate = kivFrameRateArgument(args, 30);
        } else {
            var limits = { width: 30000, height: 30000, pixelAspect: 100, duration: 10800 };
            expected[key] = key === 'width' || key === 'height' ? Math.round(kivPositiveNumber(args, key, 1, limits[key])) : kivPositiveNumber(args, key, 1, limits[key]);
        }
    }
    if (args.bgColor !== undefined) { expected.bgColor = kivColorArgument(args.bgColor, null); }
    var count = 0;
    for (var c in expected) { if (Object.prototype.hasOwnProperty.call(expected, c)) { count++; } }
    if (count === 0) { kivFail('INVALID_ARGUMENT', 'No setting was given.', 'Pass name, width, height, pixelAspect, duration, frameRate or bgColor.'); }
    for (var k in expected) { if (Object.prototype.hasOwnProperty.call(expected, k)) { comp[k] = expected[k]; } }
    var fresh = kivResolveComp({ id: comp.id });
    var actual = {};
    for (var a in expected) { if (Object.prototype.hasOwnProperty.call(expected, a)) { actual[a] = fresh[a]; } }
    if (expected.pixelAspect !== undefined) { expected.pixelAspect = kivAspectAsRead(expected.pixelAspect, actual.pixelAspect); }
    return new KivChange('Changed the settings of ' + fresh.name + '.', { comp: kivCompSettings(fresh) }, kivEvidence('get_comp', expected, actual));
}

function kivSetWorkArea(args) {
    var comp = kivFindComp(args, true);
    var start = kivTimeArgument(args, 'start');
    var end = kivTimeArgument(args, 'end');
    if (start < 0 || end <= start || end > comp.duration) {
        kivFail('INVALID_ARGUMENT', 'The work area must lie within 0 and ' + comp.duration + ' s and end after it starts.', 'Pass start and end in seconds.');
    }
    comp.workAreaStart = start;
    comp.workAreaDuration = end - start;
    var fresh = kivResolveComp({ id: comp.id });
    return new KivChange('Set the work area of ' + comp.name + '.', { comp: { id: comp.id, name: comp.name }, start: fresh.workAreaStart, end: fresh.workAreaStart + fresh.workAreaDuration },
        kivEvidence('get_comp', { start: start, end: end }, { start: fresh.workAreaStart, end: fresh.workAreaStart + fresh.workAreaDuration }));
}

// Moves the comp's time indicator; the viewer, not the project, changes.
function kivSetCurrentTime(args) {
    var comp = kivFindComp(args, true);
    var time = kivTimeArgument(args, 'time');
    if (time < 0 || time > comp.duration) { kivFail('INVALID_ARGUMENT', 'time lies outside ' + comp.name + ' (0 to ' + comp.duration + ' s).', 'Pass a time in seconds within the comp.'); }
    comp.time = time;
    return new KivChange('Moved the time of ' + comp.name + ' to ' + time + ' s.', { comp: { id: comp.id, name: comp.name }, time: comp.time },
        kivEvidence('get_active_context', { time: time }, { time: kivResolveComp({ id: comp.id }).time }));
}

kivRegister({
    add_effect_with_params: kivAddEffect,
    create_mask: kivCreateMask,
    duplicate_layer: kivDuplicateLayer,
    set_comp_settings: kivSetCompSettings,
    set_work_area: kivSetWorkArea,
    set_current_time: kivSetCurrentTime
}, ['add_effect_with_params', 'create_mask', 'duplicate_layer', 'set_comp_settings', 'set_work_area']);
