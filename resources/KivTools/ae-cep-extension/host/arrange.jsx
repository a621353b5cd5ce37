// Arranging a comp: track mattes, precomps, layer order, names, staggered starts, splits,
// a comp duplicated and the viewer.

/** @param {CompItem} comp */
function kivLayerOrder(comp) {
    var ids = [];
    for (var i = 1; i <= comp.numLayers; i++) { ids.push(comp.layer(i).id); }
    return ids;
}

// The order the comp must have once `layer` sits at `position` (1-based).
/**
 * @param {CompItem} comp
 * @param {AVLayer} layer
 */
function kivOrderWith(comp, layer, position) {
    var ids = kivLayerOrder(comp);
    var rest = [];
    for (var i = 0; i < ids.length; i++) { if (ids[i] !== layer.id) { rest.push(ids[i]); } }
    rest.splice(position - 1, 0, layer.id);
    return rest;
}

// One layer to the top, the bottom, an index, or before or after another layer.
function kivReorderLayers(args) {
    var found = kivTargetLayer(args);
    var comp = found.comp;
    var layer = found.layer;
    var position;
    if (args.to === 'top') { position = 1; }
    else if (args.to === 'bottom') { position = comp.numLayers; }
    else if (typeof args.to === 'number' && args.to >= 1 && args.to <= comp.numLayers && Math.floor(args.to) === args.to) { position = args.to; }
    else if (args.before !== undefined || args.after !== undefined) {
        var other = kivResolveLayer(comp, args.before !== undefined ? args.before : args.after);
        if (other.id === layer.id) { kivFail('INVALID_ARGUMENT', 'A layer can not move next to itself.', 'Name another layer.'); }
        var rest = kivOrderWith(comp, layer, 1).slice(1);
        var at = 0;
        while (rest[at] !== other.id) { at++; }
        position = (args.before !== undefined ? at : at + 1) + 1;
    } else { kivFail('INVALID_ARGUMENT', 'No place to move the layer to was given.', 'Pass to ("top", "bottom" or an index from 1 to ' + comp.numLayers + '), before or after.'); }
    var expected = kivOrderWith(comp, layer, position);
    if (position === 1) { layer.moveToBeginning(); }
    else if (position === comp.numLayers) { layer.moveToEnd(); }
    else {
        var neighbour = kivFindLayer(comp, { id: expected[position] });
        layer.moveBefore(neighbour);
    }
    var actual = kivLayerOrder(kivResolveComp({ id: comp.id }));
    return new KivChange('Moved ' + layer.name + ' to position ' + position + '.', { comp: { id: comp.id, name: comp.name }, layer: kivLayerSummary(layer), order: actual },
        kivEvidence('get_comp_tree', expected, actual));
}

// Several layers renamed at once: renames [{layer, name}], all checked before the first.
function kivBatchRenameLayers(args) {
    var comp = kivFindComp(args, true);
    if (!kivIsArray(args.renames) || args.renames.length === 0) { kivFail('INVALID_ARGUMENT', 'renames must be a non-empty list.', 'Pass renames as [{"layer": {"id": …}, "name": "…"}, …].'); }
    var plan = [];
    for (var i = 0; i < args.renames.length; i++) {
        var entry = args.renames[i] || {};
        if (typeof entry.name !== 'string' || entry.name === '') { kivFail('INVALID_ARGUMENT', 'Rename ' + (i + 1) + ' has no new name.', 'Give each rename a non-empty name.'); }
        plan.push({ layer: kivResolveLayer(comp, entry.layer), name: entry.name });
    }
    var expected = [];
    for (var p = 0; p < plan.length; p++) {
        plan[p].layer.name = plan[p].name;
        expected.push({ id: plan[p].layer.id, name: plan[p].name });
    }
    var fresh = kivResolveComp({ id: comp.id });
    var actual = [];
    for (var a = 0; a < expected.length; a++) { actual.push({ id: expected[a].id, name: kivFindLayer(fresh, { id: expected[a].id }).name }); }
    return new KivChange('Renamed ' + plan.length + ' layers.', { comp: { id: comp.id, name: comp.name }, renamed: actual }, kivEvidence('get_comp_tree', expected, actual));
}

// Layers start one after another: the first at `start` (or where it starts), each next
// one `step` seconds later.
function kivStaggerLayers(args) {
    if (args.mode !== undefined && args.mode !== 'layers') {
        kivFail('INVALID_ARGUMENT', 'Only mode "layers" is built.', 'Stagger keyframes with set_property keyframes per layer, or batch_ops.');
    }
    var comp = kivFindComp(args, true);
    if (!kivIsArray(args.layers) || args.layers.length === 0) { kivFail('INVALID_ARGUMENT', 'layers must be a non-empty list.', 'Pass layers as selectors in the order they should start.'); }
    var step = kivTimeArgument(args, 'step');
    var layers = [];
    for (var i = 0; i < args.layers.length; i++) { layers.push(kivResolveLayer(comp, args.layers[i])); }
    var start = args.start === undefined ? layers[0].startTime : kivTimeArgument(args, 'start');
    var expected = [];
    for (var l = 0; l < layers.length; l++) {
        layers[l].startTime = start + step * l;
        expected.push({ id: layers[l].id, startTime: start + step * l });
    }
    var fresh = kivResolveComp({ id: comp.id });
    var actual = [];
    for (var a = 0; a < expected.length; a++) { actual.push({ id: expected[a].id, startTime: kivFindLayer(fresh, { id: expected[a].id }).startTime }); }
    return new KivChange('Staggered ' + layers.length + ' layers by ' + step + ' s.', { comp: { id: comp.id, name: comp.name }, layers: actual }, kivEvidence('get_comp_tree', expected, actual));
}

// Splits a layer at a time: the layer ends there and a duplicate above it starts there.
function kivSplitLayer(args) {
    var found = kivTargetLayer(args);
    var layer = found.layer;
    var time = kivTimeArgument(args, 'time');
    if (time <= layer.inPoint || time >= layer.outPoint) {
        kivFail('INVALID_ARGUMENT', 'The split time must lie inside ' + layer.name + ' (' + layer.inPoint + ' to ' + layer.outPoint + ' s).', 'Pass a time between the layer\'s in and out points.');
    }
    var end = layer.outPoint;
    var copy = layer.duplicate();
    layer.outPoint = time;
    copy.inPoint = time;
    var fresh = kivResolveComp({ id: found.comp.id });
    var first = kivFindLayer(fresh, { id: layer.id });
    var second = kivFindLayer(fresh, { id: copy.id });
    return new KivChange('Split ' + layer.name + ' at ' + time + ' s.', { comp: { id: found.comp.id, name: found.comp.name }, first: kivLayerSummary(first), second: kivLayerSummary(second) },
        kivEvidence('get_comp_tree', { firstOut: time, secondIn: time, secondOut: end }, { firstOut: first.outPoint, secondIn: second.inPoint, secondOut: second.outPoint }));
}

function kivDuplicateComp(args) {
    var comp = kivFindComp(args, false);
    var copy = comp.duplicate();
    if (typeof args.name === 'string' && args.name !== '') { copy.name = args.name; }
    var fresh = kivResolveComp({ id: copy.id });
    var expected = { name: copy.name, width: comp.width, height: comp.height, duration: comp.duration, frameRate: comp.frameRate, numLayers: comp.numLayers };
    var actual = { name: fresh.name, width: fresh.width, height: fresh.height, duration: fresh.duration, frameRate: fresh.frameRate, numLayers: fresh.numLayers };
    return new KivChange('Duplicated ' + comp.name + ' as ' + fresh.name + '.', { comp: kivCompSummary(fresh) }, kivEvidence('get_comp', expected, actual));
}

// Takes every keyframe and expression off the properties below a group, and the effects
// and masks off a layer.
/** @param {PropertyGroup} group */
function kivStripAnimation(group) {
    for (var i = group.numProperties; i >= 1; i--) {
        var property = group.property(i);
        if (property.matchName === 'ADBE Effect Parade' || property.matchName === 'ADBE Mask Parade') {
            while (property.numProperties > 0) { property.property(property.numProperties).remove(); }
        } else if (property.propertyType === PropertyType.PROPERTY) {
            if (property.propertyValueType === PropertyValueType.MARKER) { continue; }
            while (property.numKeys > 0) { property.removeKey(property.numKeys); }
            if (property.canSetExpression && property.expression !== '') { property.expression = ''; }
        } else { kivStripAnimation(property); }
    }
}

/** @param {CompItem} comp */
function kivLayerOutline(comp) {
    var layers = [];
    for (var i = 1; i <= comp.numLayers; i++) { layers.push({ name: comp.layer(i).name, type: kivLayerType(comp.layer(i)) }); }
    return layers;
}

// A new comp with the same settings and layer stack (names, types, order, parents, timing,
// switches) but no keyframes, expressions, effects or masks: the frame of a new shot.
function kivCloneCompStructure(args) {
    var comp = kivFindComp(args, false);
    if (args.name !== undefined) {
        var comps = kivComps();
        for (var c = 0; c < comps.length; c++) { if (comps[c].name === args.name) { kivFail('COMP_ALREADY_EXISTS', 'A composition named "' + args.name + '" already exists.', 'Choose another name.'); } }
    }
    var copy = comp.duplicate();
    if (typeof args.name === 'string' && args.name !== '') { copy.name = args.name; }
    for (var l = 1; l <= copy.numLayers; l++) { kivStripAnimation(copy.layer(l)); }
    var fresh = kivResolveComp({ id: copy.id });
    var animated = 0;
    for (var f = 1; f <= fresh.numLayers; f++) { animated += kivExpressionProperties(fresh.layer(f), []).length; }
    return new KivChange('Cloned the structure of ' + comp.name + ' as ' + fresh.name + '.', { comp: kivCompSummary(fresh), layers: kivLayerOutline(fresh) },
        kivEvidence('get_comp_tree', { layers: kivLayerOutline(comp), expressions: 0 }, { layers: kivLayerOutline(fresh), expressions: animated }));
}

// A texture (a footage item, or a file imported once) laid over each target layer: a
// layer of it right above the target, blended, matted to the target's alpha.
function kivAddTextureLayers(args) {
    var comp = kivFindComp(args, true);
    if (!kivIsArray(args.targets) || args.targets.length === 0) { kivFail('TEXTURE_NO_TARGET', 'No target layer was named.', 'Pass targets as layer selectors.'); }
    var targets = [];
    for (var t = 0; t < args.targets.length; t++) { targets.push(kivResolveLayer(comp, args.targets[t])); }
    var blend = args.blendMode === undefined ? 'overlay' : args.blendMode;
    if (!Object.prototype.hasOwnProperty.call(KIV_BLEND_MODES, blend)) { kivFail('INVALID_ARGUMENT', 'Unknown blend mode ' + kivStringify(blend) + '.', 'Use normal, add, multiply, screen or overlay.'); }
    var opacity = args.opacity === undefined ? 100 : args.opacity;
    if (typeof opacity !== 'number' || opacity < 0 || opacity > 100) { kivFail('INVALID_ARGUMENT', 'opacity must be from 0 to 100.', 'Pass opacity in percent.'); }
    var texture;
    if (typeof args.path === 'string') {
        var file = kivExistingFile(args.path);
        try { texture = kivProject().importFile(new ImportOptions(file)); } catch (error) {
            kivFail('ASSET_IMPORT_UNSUPPORTED', 'After Effects could not import ' + file.name + ': ' + String(error.message || error), 'Use a PNG, JPEG or movie file as texture.');
        }
    } else if (args.texture !== undefined) { texture = kivResolveItem(args.texture, 'footage'); }
    else { kivFail('INVALID_ARGUMENT', 'No texture was given.', 'Pass path (an image file) or texture (a footage item).'); }
    var expected = [];
    var made = [];
    for (var i = 0; i < targets.length; i++) {
        var layer = comp.layers.add(texture);
        layer.moveBefore(targets[i]);
        layer.blendingMode = BlendingMode[KIV_BLEND_MODES[blend]];
        layer.property('ADBE Transform Group').property('ADBE Opacity').setValue(opacity);
        layer.setTrackMatte(targets[i], TrackMatteType.ALPHA);
        made.push(layer.id);
        expected.push({ above: targets[i].id, blendMode: blend, opacity: opacity, matte: targets[i].id });
    }
    var fresh = kivResolveComp({ id: comp.id });
    var actual = [];
    for (var m = 0; m < made.length; m++) {
        var placed = kivFindLayer(fresh, { id: made[m] });
        var below = fresh.layer(placed.index + 1);
        actual.push({ above: below ? below.id : null, blendMode: kivBlendName(placed.blendingMode),
            opacity: placed.property('ADBE Transform Group').property('ADBE Opacity').value, matte: placed.trackMatteLayer ? placed.trackMatteLayer.id : null });
    }
    return new KivChange('Added ' + made.length + ' texture layers of ' + texture.name + '.', { comp: { id: comp.id, name: comp.name }, texture: { id: texture.id, name: texture.name }, layers: made },
        kivEvidence('get_comp_tree', expected, actual));
}

// Opens a comp in the viewer, at a time when one is given.
function kivSetViewer(args) {
    var comp = kivFindComp(args, false);
    var time = args.time === undefined ? null : kivTimeArgument(args, 'time');
    if (time !== null && (time < 0 || time > comp.duration)) { kivFail('INVALID_ARGUMENT', 'time lies outside ' + comp.name + '.', 'Pass a time within the comp.'); }
    comp.openInViewer();
    if (time !== null) { comp.time = time; }
    var active = kivProject().activeItem;
    var expected = { activeComp: comp.id, time: time === null ? comp.time : time };
    return new KivChange('Showing ' + comp.name + ' in the viewer.', { comp: { id: comp.id, name: comp.name }, time: comp.time },
        kivEvidence('get_active_context', expected, { activeComp: active ? active.id : null, time: comp.time }));
}

/** @type {Object<string, keyof typeof TrackMatteType>} */
var KIV_MATTE_TYPES = { alpha: 'ALPHA', alphaInverted: 'ALPHA_INVERTED', luma: 'LUMA', lumaInverted: 'LUMA_INVERTED' };

// A layer without a matte layer has no matte, whatever type After Effects kept for it
// (removeTrackMatte keeps the type).
/** @param {AVLayer} layer */
function kivMatteState(layer) {
    var matte = layer.trackMatteLayer || null;
    var type = 'none';
    for (var name in KIV_MATTE_TYPES) {
        if (matte && Object.prototype.hasOwnProperty.call(KIV_MATTE_TYPES, name) && TrackMatteType[KIV_MATTE_TYPES[name]] === layer.trackMatteType) { type = name; }
    }
    return { matte: matte ? matte.id : null, type: type };
}

// A layer's track matte: another layer of its comp and how it is read, or null to remove it.
function kivSetTrackMatte(args) {
    var found = kivTargetLayer(args);
    var layer = found.layer;
    var expected;
    if (args.matte === null) {
        // A null matte with NO_TRACK_MATTE removes the matte and resets its type too.
        layer.setTrackMatte(null, TrackMatteType.NO_TRACK_MATTE);
        expected = { matte: null, type: 'none' };
    } else {
        var matte = kivResolveLayer(found.comp, args.matte);
        if (matte.id === layer.id) { kivFail('INVALID_ARGUMENT', 'A layer can not be its own matte.', 'Name another layer of the comp as matte.'); }
        var type = args.type === undefined ? 'alpha' : args.type;
        if (!Object.prototype.hasOwnProperty.call(KIV_MATTE_TYPES, type)) { kivFail('INVALID_ARGUMENT', 'Unknown matte type ' + kivStringify(type) + '.', 'Use alpha, alphaInverted, luma or lumaInverted.'); }
        layer.setTrackMatte(matte, TrackMatteType[KIV_MATTE_TYPES[type]]);
        expected = { matte: matte.id, type: type };
    }
    var actual = kivMatteState(kivFindLayer(kivResolveComp({ id: found.comp.id }), { id: layer.id }));
    return new KivChange(expected.matte === null ? 'Removed the track matte of ' + layer.name + '.' : 'Set the track matte of ' + layer.name + '.',
        { comp: { id: found.comp.id, name: found.comp.name }, layer: kivLayerSummary(layer), trackMatte: actual }, kivEvidence('get_layer', expected, actual));
}

// Layers moved into a new comp that takes their place.
function kivPrecomposeLayers(args) {
    var comp = kivFindComp(args, true);
    if (!kivIsArray(args.layers) || args.layers.length === 0) { kivFail('INVALID_ARGUMENT', 'layers must be a non-empty list.', 'Pass the layers to precompose as selectors.'); }
    if (typeof args.name !== 'string' || args.name === '') { kivFail('INVALID_ARGUMENT', 'The new comp needs a name.', 'Pass name.'); }
    var comps = kivComps();
    for (var c = 0; c < comps.length; c++) {
        if (comps[c].name === args.name) { kivFail('COMP_ALREADY_EXISTS', 'A composition named "' + args.name + '" already exists.', 'Choose another name.'); }
    }
    var indices = [];
    var names = [];
    for (var i = 0; i < args.layers.length; i++) {
        var layer = kivResolveLayer(comp, args.layers[i]);
        indices.push(layer.index);
        names.push(layer.name);
    }
    var inner = comp.layers.precompose(indices, args.name, true);
    var freshInner = kivResolveComp({ id: inner.id });
    var innerNames = [];
    for (var n = 1; n <= freshInner.numLayers; n++) { innerNames.push(freshInner.layer(n).name); }
    var outer = kivResolveComp({ id: comp.id });
    var placed = null;
    for (var l = 1; l <= outer.numLayers; l++) { if (outer.layer(l).source && outer.layer(l).source.id === inner.id) { placed = outer.layer(l); } }
    names.sort();
    innerNames.sort();
    return new KivChange('Precomposed ' + names.length + ' layers into ' + args.name + '.', { comp: kivCompSummary(freshInner), layer: placed ? kivLayerSummary(placed) : null },
        kivEvidence('get_comp_tree', { layers: names, placed: true }, { layers: innerNames, placed: placed !== null }));
}

kivRegister({
    set_track_matte: kivSetTrackMatte,
    precompose_layers: kivPrecomposeLayers,
    reorder_layers: kivReorderLayers,
    batch_rename_layers: kivBatchRenameLayers,
    stagger_layers_or_keyframes: kivStaggerLayers,
    split_layer: kivSplitLayer,
    duplicate_comp: kivDuplicateComp,
    clone_comp_structure: kivCloneCompStructure,
    add_texture_layers: kivAddTextureLayers,
    set_viewer: kivSetViewer
}, ['set_track_matte', 'precompose_layers', 'reorder_layers', 'batch_rename_layers', 'stagger_layers_or_keyframes', 'split_layer', 'duplicate_comp', 'clone_comp_structure', 'add_texture_layers']);
