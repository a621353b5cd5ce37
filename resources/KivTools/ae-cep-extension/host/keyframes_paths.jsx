// Existing keyframes moved, eased or removed; shape contents edited; Bezier paths drawn
// from primitives, animated, transformed, and converted from parametric shapes.

var KIV_ELLIPSE_KAPPA = 0.5522847498;

/** @param {Property} property */
function kivKeyIndices(property, keys) {
    var indices = [];
    if (keys === undefined || keys === 'all') {
        for (var k = 1; k <= property.numKeys; k++) { indices.push(k); }
        return indices;
    }
    if (!kivIsArray(keys) || keys.length === 0) { kivFail('INVALID_ARGUMENT', 'keys must be "all" or a list of key indices.', 'Pass keys as [1, 2] (1-based, as get_layer_property_tree lists them).'); }
    for (var i = 0; i < keys.length; i++) {
        if (typeof keys[i] !== 'number' || keys[i] < 1 || keys[i] > property.numKeys || Math.floor(keys[i]) !== keys[i]) {
            kivFail('KEYFRAME_NOT_FOUND', property.name + ' has no keyframe ' + kivStringify(keys[i]) + ' (it has ' + property.numKeys + ').', 'Read the keyframes with get_layer_property_tree and pass their keyIndex.');
        }
        indices.push(keys[i]);
    }
    return indices;
}

// Moves the chosen keys by `shift` seconds, eases them (interpolation, easeIn, easeOut), or
// removes them; every key keeps its value, interpolation and eases unless changed.
function kivEditKeyframes(args) {
    var found = kivTargetLayer(args);
    var property = kivResolveProperty(found.layer, (args.target && args.target.property) || args.property);
    if (property.propertyType !== PropertyType.PROPERTY || property.numKeys === 0) {
        kivFail('KEYFRAME_NOT_FOUND', property.name + ' has no keyframes.', 'Add keyframes with set_property first.');
    }
    var indices = kivKeyIndices(property, args.keys);
    var remove = args.remove === true;
    var shift = args.shift === undefined ? 0 : kivTimeArgument(args, 'shift');
    var easing = kivEasingArgument({ interpolation: args.interpolation, easeIn: args.easeIn, easeOut: args.easeOut }, 'interpolation');
    if (!remove && shift === 0 && easing === null) { kivFail('INVALID_ARGUMENT', 'Nothing to do was given.', 'Pass shift (seconds), interpolation, easeIn, easeOut, or remove true.'); }
    var eased = kivHasEase(property);
    if (easing !== null && (easing.easeIn || easing.easeOut) && !eased) { kivFail('INVALID_ARGUMENT', property.name + ' holds its keys and takes no ease.', 'Pass interpolation hold or linear.'); }
    var all = [];
    for (var k = 1; k <= property.numKeys; k++) {
        all.push({ time: property.keyTime(k), value: property.keyValue(k), inType: property.keyInInterpolationType(k), outType: property.keyOutInterpolationType(k),
            inEase: eased ? kivEaseList(property.keyInTemporalEase(k)) : null, outEase: eased ? kivEaseList(property.keyOutTemporalEase(k)) : null, chosen: false });
    }
    for (var c = 0; c < indices.length; c++) { all[indices[c] - 1].chosen = true; }
    var plan = [];
    for (var p = 0; p < all.length; p++) {
        var key = all[p];
        if (key.chosen && remove) { continue; }
        var time = key.chosen ? key.time + shift : key.time;
        if (time < 0) { kivFail('INVALID_ARGUMENT', 'The shift moves a keyframe before 0 s.', 'Use a smaller shift.'); }
        var change = key.chosen ? easing : null;
        plan.push({ time: time, value: key.value,
            inType: change && change.inType !== null ? change.inType : key.inType, outType: change && change.outType !== null ? change.outType : key.outType,
            inEase: change && change.easeIn && eased ? kivEaseList(kivEases(change.easeIn, key.inEase)) : key.inEase,
            outEase: change && change.easeOut && eased ? kivEaseList(kivEases(change.easeOut, key.outEase)) : key.outEase });
    }
    for (var a = 0; a < plan.length; a++) {
        for (var b = a + 1; b < plan.length; b++) {
            if (kivSame(plan[a].time, plan[b].time)) { kivFail('INVALID_ARGUMENT', 'Two keyframes would land at ' + plan[a].time + ' s.', 'Use a shift that keeps the keyframes apart.'); }
        }
    }
    while (property.numKeys > 0) { property.removeKey(property.numKeys); }
    var expected = [];
    for (var w = 0; w < plan.length; w++) {
        property.setValueAtTime(plan[w].time, plan[w].value);
        var at = property.nearestKeyIndex(plan[w].time);
        property.setInterpolationTypeAtKey(at, plan[w].inType, plan[w].outType);
        if (eased) { property.setTemporalEaseAtKey(at, kivEaseObjects(plan[w].inEase), kivEaseObjects(plan[w].outEase)); }
    }
    plan.sort(function (x, y) { return x.time - y.time; });
    for (var e = 0; e < plan.length; e++) {
        var read = { time: plan[e].time, value: kivReadValue(plan[e].value, {}), interpolation: { 'in': kivInterpolationName(plan[e].inType), out: kivInterpolationName(plan[e].outType) } };
        if (eased) { read.easeIn = plan[e].inEase; read.easeOut = plan[e].outEase; }
        expected.push(read);
    }
    var fresh = kivResolveProperty(kivFindLayer(kivResolveComp({ id: found.comp.id }), { id: found.layer.id }), { matchNamePath: kivIndexPath(property) });
    var actual = kivKeyframeList(fresh, function () { return {}; });
    var edited = new KivChange('Edited ' + indices.length + ' keyframes of ' + property.name + '.', { comp: { id: found.comp.id, name: found.comp.name },
        layer: { id: found.layer.id, name: found.layer.name }, property: { name: fresh.name, numKeys: fresh.numKeys } }, kivEvidence('get_layer_property_tree', { keyframes: expected }, { keyframes: actual }));
    // A shift can move keys past the comp's end, where they never play.
    if (shift !== 0) { edited.warnings = kivLateKeyWarnings(found.comp, plan); }
    return edited;
}

// A closed Bezier rectangle or ellipse of `size` centred on `position`.
function kivPrimitivePath(primitive, size, position) {
    var w = size[0] / 2;
    var h = size[1] / 2;
    var x = position[0];
    var y = position[1];
    if (primitive === 'rect') {
        return { vertices: [[x - w, y - h], [x + w, y - h], [x + w, y + h], [x - w, y + h]], closed: true };
    }
    var kw = w * KIV_ELLIPSE_KAPPA;
    var kh = h * KIV_ELLIPSE_KAPPA;
    return { vertices: [[x, y - h], [x + w, y], [x, y + h], [x - w, y]],
        inTangents: [[-kw, 0], [0, -kh], [kw, 0], [0, kh]], outTangents: [[kw, 0], [0, kh], [-kw, 0], [0, -kh]], closed: true };
}

// A new path in a shape layer's contents, drawn as a rectangle or an ellipse.
function kivPathFromPrimitive(args) {
    var found = kivTargetLayer(args);
    var contents = found.layer.property('ADBE Root Vectors Group');
    if (!contents) { kivFail('INVALID_LAYER_TYPE', found.layer.name + ' is not a shape layer.', 'Create a shape layer first (create_layer type "shape").'); }
    if (args.primitive !== 'rect' && args.primitive !== 'ellipse') { kivFail('INVALID_ARGUMENT', 'Unknown primitive ' + kivStringify(args.primitive) + '.', 'Use rect or ellipse.'); }
    if (!kivNumbers(args.size, 2) || args.size[0] <= 0 || args.size[1] <= 0) { kivFail('INVALID_ARGUMENT', 'size must be [width, height] above 0.', 'Pass size in pixels, for example [200, 100].'); }
    var position = args.position === undefined ? [0, 0] : args.position;
    if (!kivNumbers(position, 2)) { kivFail('INVALID_ARGUMENT', 'position must be [x, y].', 'Pass position in the layer\'s pixels.'); }
    var shape = kivAeValue({ propertyValueType: PropertyValueType.SHAPE, name: 'Path' }, kivPrimitivePath(args.primitive, args.size, position));
    var group = contents.addProperty('ADBE Vector Shape - Group');
    if (typeof args.name === 'string' && args.name !== '') { group.name = args.name; }
    group.property('ADBE Vector Shape').setValue(shape);
    var freshContents = kivFindLayer(kivResolveComp({ id: found.comp.id }), { id: found.layer.id }).property('ADBE Root Vectors Group');
    var fresh = freshContents.property(freshContents.numProperties);
    var where = kivPropertyPath(fresh.property('ADBE Vector Shape'));
    return new KivChange('Drew a ' + args.primitive + ' path in ' + found.layer.name + '.', { comp: { id: found.comp.id, name: found.comp.name },
        layer: { id: found.layer.id, name: found.layer.name }, path: { name: fresh.name, matchNamePath: where.matchNamePath } },
        kivEvidence('get_path', kivPlainValue(shape), kivPlainValue(fresh.property('ADBE Vector Shape').value)));
}

// Path keyframes: keyframes [{time, path}] on a path named as for get_path.
function kivAnimatePath(args) {
    var found = kivTargetLayer(args);
    var property = kivPathProperty(found.layer, args);
    if (!kivIsArray(args.keyframes) || args.keyframes.length === 0) { kivFail('INVALID_ARGUMENT', 'keyframes must be a non-empty list.', 'Pass keyframes as [{"time": 0, "path": {"vertices": …}}, …].'); }
    var keys = [];
    for (var k = 0; k < args.keyframes.length; k++) {
        var key = args.keyframes[k] || {};
        keys.push({ time: key.time, value: key.path, interpolation: key.interpolation });
    }
    return kivSetProperty({ target: kivExactTarget(found, property), keyframes: keys });
}

// Every vertex moved by `translate`, scaled by `scale` (percent) and rotated by `rotate`
// degrees about `anchor`; tangents scaled and rotated with them.
function kivTransformPoint(point, scale, angle, offset) {
    var x = point[0] * scale[0] / 100;
    var y = point[1] * scale[1] / 100;
    var c = Math.cos(angle);
    var s = Math.sin(angle);
    return [x * c - y * s + offset[0], x * s + y * c + offset[1]];
}

function kivPathTransform(args) {
    var found = kivTargetLayer(args);
    var property = kivPathProperty(found.layer, args);
    if (property.numKeys > 0) { kivFail('PROPERTY_HAS_KEYFRAMES', property.name + ' is animated.', 'Transform the path of each keyframe with animate_path.'); }
    var translate = args.translate === undefined ? [0, 0] : args.translate;
    var scale = args.scale === undefined ? [100, 100] : args.scale;
    var anchor = args.anchor === undefined ? [0, 0] : args.anchor;
    var rotate = args.rotate === undefined ? 0 : args.rotate;
    if (!kivNumbers(translate, 2) || !kivNumbers(scale, 2) || !kivNumbers(anchor, 2) || typeof rotate !== 'number' || !isFinite(rotate)) {
        kivFail('INVALID_ARGUMENT', 'translate, scale and anchor are [x, y]; rotate is degrees.', 'Pass for example {"translate": [10, 0], "scale": [50, 50], "rotate": 45}.');
    }
    var path = kivPlainValue(property.value);
    var angle = rotate * Math.PI / 180;
    var moved = { vertices: [], inTangents: [], outTangents: [], closed: path.closed };
    for (var v = 0; v < path.vertices.length; v++) {
        var relative = [path.vertices[v][0] - anchor[0], path.vertices[v][1] - anchor[1]];
        moved.vertices.push(kivTransformPoint(relative, scale, angle, [anchor[0] + translate[0], anchor[1] + translate[1]]));
        moved.inTangents.push(kivTransformPoint(path.inTangents[v], scale, angle, [0, 0]));
        moved.outTangents.push(kivTransformPoint(path.outTangents[v], scale, angle, [0, 0]));
    }
    return kivSetProperty({ target: kivExactTarget(found, property), value: moved });
}

// A parametric rectangle (without roundness) or ellipse of a shape layer becomes a path of
// the same geometry in its place.
function kivConvertParametricToPath(args) {
    var found = kivTargetLayer(args);
    var selector = (args.target && args.target.property) || args.property;
    var item = kivResolveProperty(found.layer, selector);
    var kinds = { 'ADBE Vector Shape - Rect': 'rect', 'ADBE Vector Shape - Ellipse': 'ellipse' };
    var kind = kinds[item.matchName];
    if (!kind) { kivFail('PATH_IS_PARAMETRIC', item.name + ' is not a parametric rectangle or ellipse.', 'Name a Rectangle Path or Ellipse Path of the shape layer; get_shape_contents lists them.'); }
    var prefix = kind === 'rect' ? 'ADBE Vector Rect ' : 'ADBE Vector Ellipse ';
    var roundness = kind === 'rect' ? item.property('ADBE Vector Rect Roundness') : null;
    if (roundness && roundness.value !== 0) { kivFail('INVALID_PATH', item.name + ' has rounded corners.', 'Set its Roundness to 0 first, or draw the path with set_path.'); }
    var size = item.property(prefix + 'Size').value;
    var positionProperty = item.property(prefix + 'Position');
    var shape = kivAeValue({ propertyValueType: PropertyValueType.SHAPE, name: 'Path' }, kivPrimitivePath(kind, size, positionProperty ? positionProperty.value : [0, 0]));
    var parent = item.parentProperty;
    var index = item.propertyIndex;
    var name = item.name;
    // The path goes in first, in the parametric shape's place; then the shape goes. Adding
    // and moving each rebuild the group, so every reference into it is taken afresh by index.
    parent.addProperty('ADBE Vector Shape - Group');
    parent.property(parent.numProperties).moveTo(index);
    var converted = parent.property(index);
    converted.name = name;
    converted.property('ADBE Vector Shape').setValue(shape);
    var pathAt = kivIndexPath(converted.property('ADBE Vector Shape'));
    parent.property(index + 1).remove();
    var freshLayer = kivFindLayer(kivResolveComp({ id: found.comp.id }), { id: found.layer.id });
    var fresh = kivResolveProperty(freshLayer, { matchNamePath: pathAt });
    return new KivChange('Converted ' + name + ' to a path.', { comp: { id: found.comp.id, name: found.comp.name }, layer: { id: found.layer.id, name: found.layer.name },
        path: { name: name, matchNamePath: kivPropertyPath(fresh).matchNamePath } }, kivEvidence('get_path', kivPlainValue(shape), kivPlainValue(fresh.value)));
}

var KIV_SHAPE_ITEMS = { group: 'ADBE Vector Group', path: 'ADBE Vector Shape - Group', rect: 'ADBE Vector Shape - Rect',
    ellipse: 'ADBE Vector Shape - Ellipse', fill: 'ADBE Vector Graphic - Fill', stroke: 'ADBE Vector Graphic - Stroke' };

/** @param {PropertyGroup} group */
function kivShapeOutline(group) {
    var items = [];
    for (var i = 1; i <= group.numProperties; i++) { items.push({ index: i, name: group.property(i).name, matchName: group.property(i).matchName }); }
    return items;
}

// Items of a shape layer's contents, or of a group inside them (parent: its index path
// below Contents): action "add" (item: group, path, rect, ellipse, fill or stroke; name),
// "remove", "rename" (name) or "move" (to, 1-based) of the item at index.
function kivEditShapeContents(args) {
    var found = kivTargetLayer(args);
    var contents = found.layer.property('ADBE Root Vectors Group');
    if (!contents) { kivFail('INVALID_LAYER_TYPE', found.layer.name + ' is not a shape layer.', 'Create a shape layer first (create_layer type "shape").'); }
    var group = contents;
    var parentPath = kivIsArray(args.parent) ? args.parent : [];
    for (var p = 0; p < parentPath.length; p++) {
        var step = typeof parentPath[p] === 'number' ? group.property(parentPath[p]) : null;
        if (step && step.matchName === 'ADBE Vector Group') { step = step.property('ADBE Vectors Group'); }
        if (!step || step.propertyType !== PropertyType.INDEXED_GROUP) {
            kivFail('PROPERTY_NOT_FOUND', 'parent ' + kivStringify(parentPath) + ' is not a group of ' + found.layer.name + '.', 'Read the contents with get_shape_contents and pass the indices of a group.');
        }
        group = step;
    }
    var action = args.action;
    var expected;
    var where = kivIndexPath(group);
    var item = null;
    if (action !== 'add') {
        if (typeof args.index !== 'number' || args.index < 1 || args.index > group.numProperties || Math.floor(args.index) !== args.index) {
            kivFail('PROPERTY_NOT_FOUND', 'There is no item ' + kivStringify(args.index) + ' (there are ' + group.numProperties + ').', 'Read the contents with get_shape_contents and pass an item\'s index.');
        }
        item = group.property(args.index);
    }
    var outline = kivShapeOutline(group);
    if (action === 'add') {
        var matchName = KIV_SHAPE_ITEMS[args.item];
        if (!matchName || !group.canAddProperty(matchName)) { kivFail('INVALID_ARGUMENT', 'Unknown shape item ' + kivStringify(args.item) + '.', 'Use group, path, rect, ellipse, fill or stroke.'); }
        var added = group.addProperty(matchName);
        if (typeof args.name === 'string' && args.name !== '') { added.name = args.name; }
        outline.push({ index: outline.length + 1, name: added.name, matchName: matchName });
    } else if (action === 'remove') {
        item.remove();
        outline.splice(args.index - 1, 1);
    } else if (action === 'rename') {
        if (typeof args.name !== 'string' || args.name === '') { kivFail('INVALID_ARGUMENT', 'Renaming needs the new name.', 'Pass name.'); }
        item.name = args.name;
        outline[args.index - 1].name = args.name;
    } else if (action === 'move') {
        if (typeof args.to !== 'number' || args.to < 1 || args.to > group.numProperties || Math.floor(args.to) !== args.to) { kivFail('INVALID_ARGUMENT', 'to must be an index from 1 to ' + group.numProperties + '.', 'Pass the new 1-based position.'); }
        item.moveTo(args.to);
        outline.splice(args.to - 1, 0, outline.splice(args.index - 1, 1)[0]);
    } else { kivFail('INVALID_ARGUMENT', 'Unknown action ' + kivStringify(action) + '.', 'Use add, remove, rename or move.'); }
    for (var o = 0; o < outline.length; o++) { outline[o].index = o + 1; }
    var freshLayer = kivFindLayer(kivResolveComp({ id: found.comp.id }), { id: found.layer.id });
    var actual = kivShapeOutline(kivResolveProperty(freshLayer, { matchNamePath: where }));
    return new KivChange('Edited the contents of ' + found.layer.name + '.', { comp: { id: found.comp.id, name: found.comp.name }, layer: { id: found.layer.id, name: found.layer.name }, items: actual },
        kivEvidence('get_shape_contents', outline, actual));
}

kivRegister({
    edit_shape_contents: kivEditShapeContents,
    edit_keyframes: kivEditKeyframes,
    path_from_primitive: kivPathFromPrimitive,
    animate_path: kivAnimatePath,
    path_transform: kivPathTransform,
    convert_parametric_to_path: kivConvertParametricToPath
}, ['edit_shape_contents', 'edit_keyframes', 'path_from_primitive', 'animate_path', 'path_transform', 'convert_parametric_to_path']);
