// One property of a layer: its value, keyframes, easing or expression; and the reads of
// paths (masks and shapes) and of a shape layer's contents.

/** @type {Object<string, keyof typeof KeyframeInterpolationType>} */
var KIV_INTERPOLATIONS = { linear: 'LINEAR', bezier: 'BEZIER', hold: 'HOLD' };
// Easy ease as After Effects' keyframe assistant gives it: no speed and a third of the way
// on the eased side(s), which become Bezier.
var KIV_EASY_EASE = { speed: 0, influence: 33.333 };
var KIV_EASY_SIDES = { easyEase: { 'in': true, out: true }, easyEaseIn: { 'in': true, out: false }, easyEaseOut: { 'in': false, out: true } };
var KIV_TEXT_MEMBERS = ['text', 'font', 'fontSize', 'fillColor', 'justification', 'tracking'];

/** @param {KivValueTarget} property */
function kivValueShape(property) {
    var type = property.propertyValueType;
    if (type === PropertyValueType.OneD) { return 'a number'; }
    if (type === PropertyValueType.TwoD || type === PropertyValueType.TwoD_SPATIAL) { return 'two numbers [x, y]'; }
    if (type === PropertyValueType.ThreeD || type === PropertyValueType.ThreeD_SPATIAL) { return 'three numbers [x, y, z]'; }
    if (type === PropertyValueType.COLOR) { return 'a colour [r, g, b] or [r, g, b, a] from 0 to 1'; }
    if (type === PropertyValueType.TEXT_DOCUMENT) { return 'a text, or {text, font, fontSize, fillColor, justification, tracking}'; }
    if (type === PropertyValueType.SHAPE) { return '{vertices, inTangents, outTangents, closed}'; }
    return 'no value';
}

// The value under any expression: what setValue wrote. A read of `value` gives an
// enabled expression's result instead, which a written value can not be checked against.
function kivStaticValue(property) {
    return property.valueAtTime(0, true);
}

function kivNumbers(value, count) {
    if (!kivIsArray(value) || value.length !== count) { return false; }
    for (var i = 0; i < count; i++) { if (typeof value[i] !== 'number' || !isFinite(value[i])) { return false; } }
    return true;
}

function kivPointList(list) {
    if (!kivIsArray(list)) { return false; }
    for (var i = 0; i < list.length; i++) { if (!kivNumbers(list[i], 2)) { return false; } }
    return true;
}

// The value in After Effects' form for this property, or a refusal naming the form.
/** @param {KivValueTarget} property */
function kivAeValue(property, value) {
    var type = property.propertyValueType;
    var refuse = function () {
        kivFail('INVALID_ARGUMENT', property.name + ' takes ' + kivValueShape(property) + '; got ' + kivStringify(value) + '.', 'Pass the value as ' + kivValueShape(property) + '.');
    };
    if (type === PropertyValueType.OneD) { if (typeof value !== 'number' || !isFinite(value)) { refuse(); } return value; }
    if (type === PropertyValueType.TwoD || type === PropertyValueType.TwoD_SPATIAL) { if (!kivNumbers(value, 2)) { refuse(); } return value; }
    if (type === PropertyValueType.ThreeD || type === PropertyValueType.ThreeD_SPATIAL) {
        if (kivNumbers(value, 2)) { return [value[0], value[1], kivStaticValue(property)[2]]; }
        if (!kivNumbers(value, 3)) { refuse(); }
        return value;
    }
    if (type === PropertyValueType.COLOR) {
        if (kivNumbers(value, 3)) { value = [value[0], value[1], value[2], 1]; }
        if (!kivNumbers(value, 4)) { refuse(); }
        for (var c = 0; c < 4; c++) { if (value[c] < 0 || value[c] > 1) { refuse(); } }
        return value;
    }
    if (type === PropertyValueType.TEXT_DOCUMENT) {
        var given = typeof value === 'string' ? { text: value } : value;
        if (given === null || typeof given !== 'object' || kivIsArray(given)) { refuse(); }
        var document = kivStaticValue(property);
        // After Effects takes a fill colour only while the fill is on.
        if (given.fillColor !== undefined) { document.applyFill = true; }
        var justification = given.justification === undefined ? undefined : kivJustificationArgument(given.justification);
        for (var m = 0; m < KIV_TEXT_MEMBERS.length; m++) {
            if (given[KIV_TEXT_MEMBERS[m]] !== undefined) { document[KIV_TEXT_MEMBERS[m]] = given[KIV_TEXT_MEMBERS[m]]; }
        }
        if (justification !== undefined) { document.justification = justification; }
        return document;
    }
    if (type === PropertyValueType.SHAPE) {
        if (value === null || typeof value !== 'object' || !kivPointList(value.vertices)) { refuse(); }
        var count = value.vertices.length;
        var shape = new Shape();
        shape.vertices = value.vertices;
        shape.inTangents = value.inTangents === undefined ? [] : value.inTangents;
        shape.outTangents = value.outTangents === undefined ? [] : value.outTangents;
        for (var v = shape.inTangents.length; v < count; v++) { shape.inTangents.push([0, 0]); }
        for (var o = shape.outTangents.length; o < count; o++) { shape.outTangents.push([0, 0]); }
        if (!kivPointList(shape.inTangents) || !kivPointList(shape.outTangents) || shape.inTangents.length !== count || shape.outTangents.length !== count) { refuse(); }
        shape.closed = value.closed !== false;
        return shape;
    }
    refuse();
    return null;
}

function kivOwnKeys(object) {
    var keys = [];
    for (var key in object) { if (Object.prototype.hasOwnProperty.call(object, key)) { keys.push(key); } }
    return keys;
}

// Values for properties of a group just added (`created`): every value is checked before
// the first is written, and a refused one takes the new group away again. Answers what a
// fresh read must show, by key. `propertyFor` may add the property: adding rebuilds its
// group and leaves earlier references into it invalid, so each property is found again
// by its group and index when its value is written.
function kivWriteNewValues(created, keys, propertyFor, values) {
    var written = [];
    try {
        for (var i = 0; i < keys.length; i++) {
            var property = propertyFor(keys[i]);
            written.push({ key: keys[i], group: property.parentProperty, index: property.propertyIndex, value: kivAeValue(property, values[keys[i]]) });
        }
    } catch (refused) {
        created.remove();
        throw refused;
    }
    var expected = {};
    for (var w = 0; w < written.length; w++) {
        written[w].group.property(written[w].index).setValue(written[w].value);
        expected[written[w].key] = kivPlainValue(written[w].value);
    }
    return expected;
}

// What a fresh read must show for a written value: for text documents only the members given.
function kivExpectedValue(aeValue, given) {
    if (aeValue instanceof TextDocument) {
        var wanted = typeof given === 'string' ? { text: given } : given;
        var expected = {};
        for (var m = 0; m < KIV_TEXT_MEMBERS.length; m++) {
            if (wanted[KIV_TEXT_MEMBERS[m]] !== undefined) { expected[KIV_TEXT_MEMBERS[m]] = wanted[KIV_TEXT_MEMBERS[m]]; }
        }
        return expected;
    }
    return kivPlainValue(aeValue);
}

function kivReadValue(value, expected) {
    var plain = kivPlainValue(value);
    if (!(value instanceof TextDocument) || expected === null) { return plain; }
    var read = {};
    for (var key in expected) { if (Object.prototype.hasOwnProperty.call(expected, key)) { read[key] = plain[key]; } }
    return read;
}

function kivInterpolationName(code) {
    for (var name in KIV_INTERPOLATIONS) {
        if (Object.prototype.hasOwnProperty.call(KIV_INTERPOLATIONS, name) && KeyframeInterpolationType[KIV_INTERPOLATIONS[name]] === code) { return name; }
    }
    return 'linear';
}

function kivInterpolationArgument(name, where) {
    if (!Object.prototype.hasOwnProperty.call(KIV_INTERPOLATIONS, name)) {
        kivFail('INVALID_ARGUMENT', where + ' has unknown interpolation ' + kivStringify(name) + '.', 'Use linear, bezier, hold, easyEase, easyEaseIn or easyEaseOut.');
    }
    return KeyframeInterpolationType[KIV_INTERPOLATIONS[name]];
}

function kivEaseArgument(ease, where) {
    if (ease === undefined) { return null; }
    if (ease === null || typeof ease !== 'object' || typeof ease.speed !== 'number' || !isFinite(ease.speed) ||
        typeof ease.influence !== 'number' || !(ease.influence >= 0.1 && ease.influence <= 100)) {
        kivFail('INVALID_ARGUMENT', where + ' must be {"speed": a number, "influence": 0.1 to 100}.', 'Pass for example {"speed": 0, "influence": 75}.');
    }
    return { speed: ease.speed, influence: ease.influence };
}

// The easing `source` asks for ({interpolation, easeIn, easeOut}): the interpolation of
// each side and an ease for each, null where the key keeps its own; null if none is asked.
// An ease shapes a Bezier side: with linear or hold it is refused.
function kivEasingArgument(source, where) {
    var name = source.interpolation;
    var easing = { inType: null, outType: null, easeIn: kivEaseArgument(source.easeIn, where + ' easeIn'), easeOut: kivEaseArgument(source.easeOut, where + ' easeOut') };
    if (name === undefined && easing.easeIn === null && easing.easeOut === null) { return null; }
    var bezier = KeyframeInterpolationType.BEZIER;
    if (typeof name === 'string' && Object.prototype.hasOwnProperty.call(KIV_EASY_SIDES, name)) {
        if (KIV_EASY_SIDES[name]['in']) { easing.inType = bezier; easing.easeIn = easing.easeIn || KIV_EASY_EASE; }
        if (KIV_EASY_SIDES[name].out) { easing.outType = bezier; easing.easeOut = easing.easeOut || KIV_EASY_EASE; }
    } else if (name !== undefined) {
        var type = kivInterpolationArgument(name, where);
        if (type !== bezier && (easing.easeIn !== null || easing.easeOut !== null)) {
            kivFail('INVALID_ARGUMENT', where + ' gives an ease with ' + name + ' interpolation.', 'An ease shapes a Bezier key: use bezier, easyEase, easyEaseIn or easyEaseOut with easeIn and easeOut.');
        }
        easing.inType = type;
        easing.outType = type;
    }
    if (easing.easeIn !== null && easing.inType === null) { easing.inType = bezier; }
    if (easing.easeOut !== null && easing.outType === null) { easing.outType = bezier; }
    return easing;
}

// One KeyframeEase per dimension, as After Effects takes them: `ease` for each, or the
// key's own (`current`) where no ease is given.
function kivEases(ease, current) {
    var list = [];
    for (var i = 0; i < current.length; i++) { list.push(ease ? new KeyframeEase(ease.speed, ease.influence) : current[i]); }
    return list;
}

function kivEaseObjects(list) {
    var eases = [];
    for (var i = 0; i < list.length; i++) { eases.push(new KeyframeEase(list[i].speed, list[i].influence)); }
    return eases;
}

function kivApplyEasing(property, index, easing) {
    var inType = easing.inType === null ? property.keyInInterpolationType(index) : easing.inType;
    var outType = easing.outType === null ? property.keyOutInterpolationType(index) : easing.outType;
    property.setInterpolationTypeAtKey(index, inType, outType);
    if (easing.easeIn !== null || easing.easeOut !== null) {
        property.setTemporalEaseAtKey(index, kivEases(easing.easeIn, property.keyInTemporalEase(index)), kivEases(easing.easeOut, property.keyOutTemporalEase(index)));
    }
}

// Source Text and markers hold their keys: they have no temporal ease to read or set.
function kivHasEase(property) {
    var type = property.propertyValueType;
    return type !== PropertyValueType.TEXT_DOCUMENT && type !== PropertyValueType.MARKER && type !== PropertyValueType.NO_VALUE;
}

function kivEaseList(eases) {
    var list = [];
    for (var i = 0; i < eases.length; i++) { list.push({ speed: eases[i].speed, influence: eases[i].influence }); }
    return list;
}

// One key as reads show it: time, value, the interpolation of each side and its eases.
function kivKeyRead(property, k, expected) {
    var key = { time: property.keyTime(k), value: kivReadValue(property.keyValue(k), expected),
        interpolation: { 'in': kivInterpolationName(property.keyInInterpolationType(k)), out: kivInterpolationName(property.keyOutInterpolationType(k)) } };
    if (kivHasEase(property)) {
        key.easeIn = kivEaseList(property.keyInTemporalEase(k));
        key.easeOut = kivEaseList(property.keyOutTemporalEase(k));
    }
    return key;
}

// Key `k` as it must read after `easing` was applied to it, holding `value`.
function kivExpectedKey(property, k, value, easing) {
    var key = kivKeyRead(property, k, {});
    key.value = value;
    if (easing && (easing.easeIn || easing.easeOut) && !kivHasEase(property)) {
        kivFail('INVALID_ARGUMENT', property.name + ' holds its keys and takes no ease.', 'Pass keyframes without easeIn, easeOut or an easy ease.');
    }
    if (easing) {
        if (easing.inType !== null) { key.interpolation['in'] = kivInterpolationName(easing.inType); }
        if (easing.outType !== null) { key.interpolation.out = kivInterpolationName(easing.outType); }
        if (easing.easeIn) { key.easeIn = kivEaseList(kivEases(easing.easeIn, key.easeIn)); }
        if (easing.easeOut) { key.easeOut = kivEaseList(kivEases(easing.easeOut, key.easeOut)); }
    }
    return key;
}

/** @param {Property} property */
function kivKeyframeList(property, expectedFor) {
    var keys = [];
    for (var k = 1; k <= property.numKeys; k++) { keys.push(kivKeyRead(property, k, expectedFor ? expectedFor(property.keyTime(k)) : null)); }
    return keys;
}

// What a read shows of a property's animation: `animated` and its keys with values and
// easing when it is keyed; its expression, whether it is on, and After Effects' error.
function kivPropertyAnimation(property) {
    var read = {};
    if (property.numKeys > 0) {
        read.animated = true;
        read.keys = kivKeyframeList(property, null);
    }
    if (property.canSetExpression && property.expression !== '') {
        read.expression = property.expression;
        read.expressionEnabled = property.expressionEnabled;
        if (property.expressionError) { read.expressionError = property.expressionError; }
    }
    return read;
}

// Sets the expression, or leaves the property as it was and answers EXPRESSION_ERROR with
// After Effects' message when it does not evaluate (After Effects keeps a broken one,
// switched off, or throws on setting it).
function kivWriteExpression(property, code) {
    var before = { expression: property.expression, enabled: property.expressionEnabled };
    var message = null;
    try {
        property.expression = code;
        if (code !== '' && (property.expressionError !== '' || !property.expressionEnabled)) { message = property.expressionError || 'After Effects switched the expression off.'; }
    } catch (error) { message = String(error && error.message ? error.message : error); }
    if (message === null) { return; }
    property.expression = before.expression;
    if (before.expression !== '' && property.expressionEnabled !== before.enabled) {
        try { property.expressionEnabled = before.enabled; } catch (ignored) { }
    }
    kivFail('EXPRESSION_ERROR', 'The expression does not evaluate: ' + message, 'Fix the expression and set it again; ' + property.name + ' keeps what it had.');
}

/** @param {Property} property */
function kivPropertyState(property, plan) {
    var state = {};
    if (plan.value !== undefined) { state.value = kivReadValue(kivStaticValue(property), plan.value); }
    if (plan.keyframes !== undefined) {
        state.keyframes = kivKeyframeList(property, function (time) {
            for (var i = 0; i < plan.keyframes.length; i++) { if (kivSame(plan.keyframes[i].time, time)) { return plan.keyframes[i].value; } }
            return {};
        });
    }
    if (plan.expression !== undefined) { state.expression = property.expression; state.expressionEnabled = property.expressionEnabled; }
    return state;
}

// Checks the whole call first, then writes: removed keys, value, keyframes, easing,
// expression; then reads the property afresh from the project.
function kivSetProperty(args) {
    var found = kivTargetLayer(args);
    var selector = (args.target && args.target.property) || args.property;
    if (selector === undefined || selector === null) { kivFail('INVALID_ARGUMENT', 'No property was named.', 'Name it in target.property, for example {"matchNamePath": ["ADBE Transform Group", "ADBE Opacity"]}.'); }
    var property = kivResolveProperty(found.layer, selector);
    if (property.propertyType !== PropertyType.PROPERTY) {
        kivFail('AE_PROPERTY_NOT_SETTABLE', property.name + ' is a property group, not a property.', 'Name one of its properties; get_layer_property_tree lists them.');
    }
    var hasValue = args.value !== undefined;
    var keyframes = args.keyframes;
    var hasKeyframes = keyframes !== undefined && keyframes !== null;
    var hasExpression = typeof args.expression === 'string';
    var hasEasing = typeof args.interpolation === 'string';
    if (!hasValue && !hasKeyframes && !hasExpression && !hasEasing) {
        kivFail('INVALID_ARGUMENT', 'Nothing to set was given.', 'Pass value, keyframes, interpolation or expression.');
    }
    if (hasValue && hasKeyframes) { kivFail('INVALID_ARGUMENT', 'value and keyframes were both given.', 'Pass keyframes to animate, or value for one static value.'); }
    if (hasValue && property.numKeys > 0 && args.removeKeyframes !== true) {
        kivFail('PROPERTY_HAS_KEYFRAMES', property.name + ' has ' + property.numKeys + ' keyframes, so it has no single value.', 'Pass keyframes to change the animation, or removeKeyframes true to replace it with this value.');
    }
    if ((hasKeyframes || hasEasing) && !property.canVaryOverTime) { kivFail('AE_PROPERTY_NOT_SETTABLE', property.name + ' can not be animated.', 'Set a value instead.'); }
    if (hasExpression && !property.canSetExpression) { kivFail('AE_PROPERTY_NOT_SETTABLE', property.name + ' can not take an expression.', 'Set a value instead.'); }
    var plan = {};
    var aeValue = null;
    if (hasValue) { aeValue = kivAeValue(property, args.value); plan.value = kivExpectedValue(aeValue, args.value); }
    var aeKeys = [];
    if (hasKeyframes) {
        if (!kivIsArray(keyframes) || keyframes.length === 0) { kivFail('INVALID_ARGUMENT', 'keyframes must be a non-empty list.', 'Pass keyframes as [{"time": 0, "value": …}, …].'); }
        for (var k = 0; k < keyframes.length; k++) {
            var key = keyframes[k];
            if (key === null || typeof key !== 'object' || typeof key.time !== 'number' || !isFinite(key.time) || key.time < 0) {
                kivFail('INVALID_ARGUMENT', 'Keyframe ' + (k + 1) + ' needs a time in seconds (0 or more).', 'Pass keyframes as [{"time": 0, "value": …}, …].');
            }
            var keyValue = kivAeValue(property, key.value);
            aeKeys.push({ time: key.time, value: keyValue, expected: kivExpectedValue(keyValue, key.value), easing: kivEasingArgument(key, 'Keyframe ' + (k + 1)) });
        }
    }
    var easing = hasEasing ? kivEasingArgument({ interpolation: args.interpolation }, 'interpolation') : null;
    if (hasEasing && !hasKeyframes && property.numKeys === 0) { kivFail('KEYFRAME_NOT_FOUND', property.name + ' has no keyframes to ease.', 'Add keyframes first, or pass them with this call.'); }

    // The expression goes first: one that does not evaluate leaves the property untouched.
    if (hasExpression) { kivWriteExpression(property, args.expression); }
    if (args.removeKeyframes === true) { while (property.numKeys > 0) { property.removeKey(property.numKeys); } }
    if (hasValue) { property.setValue(aeValue); }
    for (var a = 0; a < aeKeys.length; a++) {
        property.setValueAtTime(aeKeys[a].time, aeKeys[a].value);
        if (aeKeys[a].easing !== null) { kivApplyEasing(property, property.nearestKeyIndex(aeKeys[a].time), aeKeys[a].easing); }
    }
    if (easing !== null) { for (var e = 1; e <= property.numKeys; e++) { kivApplyEasing(property, e, easing); } }

    if (hasKeyframes || hasEasing) { plan.keyframes = kivKeyframePlan(property, aeKeys, easing); }
    if (hasExpression) { plan.expression = args.expression; }
    var expected = {};
    if (plan.value !== undefined) { expected.value = plan.value; }
    if (plan.keyframes !== undefined) { expected.keyframes = plan.keyframes; }
    if (plan.expression !== undefined) { expected.expression = plan.expression; expected.expressionEnabled = args.expression !== ''; }
    var freshLayer = kivFindLayer(kivResolveComp({ id: found.comp.id }), { id: found.layer.id });
    var fresh = kivResolveProperty(freshLayer, { matchNamePath: kivIndexPath(property) });
    var actual = kivPropertyState(fresh, plan);
    var where = kivPropertyPath(fresh);
    var data = { comp: { id: found.comp.id, name: found.comp.name }, layer: { id: freshLayer.id, index: freshLayer.index, name: freshLayer.name },
        property: { name: fresh.name, propertyPath: where.path, matchNamePath: where.matchNamePath, numKeys: fresh.numKeys } };
    if (hasExpression && fresh.expressionError) { data.expressionError = fresh.expressionError; }
    var what = hasKeyframes ? 'Set ' + aeKeys.length + ' keyframes of ' : (hasExpression && !hasValue ? 'Set the expression of ' : 'Set ');
    var change = new KivChange(what + fresh.name + ' on ' + freshLayer.name + '.', data, kivEvidence('get_layer_property_tree', expected, actual));
    change.warnings = kivLateKeyWarnings(found.comp, aeKeys);
    return change;
}

// The keyframes the property must hold afterwards: those it had (untouched), with the
// written ones at their times, in time order.
/** @param {Property} property */
function kivKeyframePlan(property, written, easing) {
    var plan = [];
    for (var k = 1; k <= property.numKeys; k++) {
        var time = property.keyTime(k);
        var entry = null;
        for (var w = 0; w < written.length; w++) { if (kivSame(written[w].time, time)) { entry = written[w]; } }
        plan.push(kivExpectedKey(property, k, entry ? entry.expected : kivReadValue(property.keyValue(k), {}), easing !== null ? easing : (entry ? entry.easing : null)));
    }
    for (var check = 0; check < written.length; check++) {
        var present = false;
        for (var p = 0; p < plan.length; p++) { if (kivSame(plan[p].time, written[check].time)) { present = true; } }
        if (!present) { plan.push({ time: written[check].time, value: written[check].expected, interpolation: 'missing' }); }
    }
    return plan;
}

/** @param {PropertyGroup} group */
function kivShapeProperties(group, found) {
    for (var i = 1; i <= group.numProperties; i++) {
        var property = group.property(i);
        if (property.propertyType === PropertyType.PROPERTY) {
            if (property.propertyValueType === PropertyValueType.SHAPE) { found.push(property); }
        } else { kivShapeProperties(property, found); }
    }
    return found;
}

// A mask's or a shape's path property: named by property, by mask (name or index), or
// the layer's only path.
/** @param {AVLayer} layer */
function kivPathProperty(layer, args) {
    var property = null;
    var selector = (args.target && args.target.property) || args.property;
    if (selector) { property = kivResolveProperty(layer, selector); }
    else if (args.mask !== undefined) {
        var masks = layer.property('ADBE Mask Parade');
        var list = [];
        for (var m = 1; masks && m <= masks.numProperties; m++) { list.push({ id: m, index: m, name: masks.property(m).name, mask: masks.property(m) }); }
        var picked = kivPickOne(list, typeof args.mask === 'number' ? { index: args.mask } : args.mask,
            { code: 'PROPERTY', noun: 'mask', where: ' on ' + layer.name, readHint: 'Read the masks with get_layer_property_tree.' });
        property = picked.mask.property('ADBE Mask Shape');
    } else {
        var paths = kivShapeProperties(layer, []);
        if (paths.length === 0) { kivFail('PROPERTY_NOT_FOUND', layer.name + ' has no mask or shape path.', 'Read the layer with get_layer_property_tree; add a mask or a shape path first.'); }
        if (paths.length > 1) {
            var names = [];
            for (var p = 0; p < paths.length && p < KIV_LIST_LIMIT; p++) { names.push(kivStringify(kivPropertyPath(paths[p]).matchNamePath)); }
            kivFail('PROPERTY_AMBIGUOUS', layer.name + ' has ' + paths.length + ' paths.', 'Name one in target.property by its matchNamePath: ' + names.join(', ') + '.');
        }
        property = paths[0];
    }
    if (property.propertyType !== PropertyType.PROPERTY || property.propertyValueType !== PropertyValueType.SHAPE) {
        kivFail('INVALID_PATH', property.name + ' is not a path.', 'Name a Mask Path or a shape Path property.');
    }
    return property;
}

function kivGetPath(args) {
    var found = kivTargetLayer(args);
    var property = kivPathProperty(found.layer, args);
    var time = typeof args.time === 'number' ? args.time : null;
    var where = kivPropertyPath(property);
    return { comp: { id: found.comp.id, name: found.comp.name }, layer: { id: found.layer.id, name: found.layer.name },
        property: { name: property.name, propertyPath: where.path, matchNamePath: where.matchNamePath, numKeys: property.numKeys },
        time: time, path: kivPlainValue(time === null ? property.value : property.valueAtTime(time, false)) };
}

// The target of a call on one property, named by ids and its match-name path.
/** @param {Property} property */
function kivExactTarget(found, property) {
    return { comp: { id: found.comp.id }, layer: { id: found.layer.id }, property: { matchNamePath: kivIndexPath(property) } };
}

function kivSetPath(args) {
    var found = kivTargetLayer(args);
    var property = kivPathProperty(found.layer, args);
    if (args.path === undefined) { kivFail('INVALID_ARGUMENT', 'No path was given.', 'Pass path as {"vertices": [[x, y], …], "closed": true}.'); }
    return kivSetProperty({ target: kivExactTarget(found, property), value: args.path, removeKeyframes: args.removeKeyframes });
}

// The keys keep their times; their values and easing run backwards.
function kivReverseKeyframes(args) {
    var found = kivTargetLayer(args);
    var property = kivResolveProperty(found.layer, (args.target && args.target.property) || args.property);
    var count = property.propertyType === PropertyType.PROPERTY ? property.numKeys : 0;
    if (count < 2) { kivFail('KEYFRAME_NOT_FOUND', property.name + ' has fewer than two keyframes.', 'Reverse a property with two or more keyframes; get_layer_property_tree shows them.'); }
    var eased = kivHasEase(property);
    var keys = [];
    for (var k = 1; k <= count; k++) {
        keys.push({ time: property.keyTime(k), value: property.keyValue(k), inType: property.keyInInterpolationType(k), outType: property.keyOutInterpolationType(k),
            inEase: eased ? property.keyInTemporalEase(k) : null, outEase: eased ? property.keyOutTemporalEase(k) : null });
    }
    var expected = [];
    for (var i = 0; i < count; i++) {
        var mirror = keys[count - 1 - i];
        property.setValueAtTime(keys[i].time, mirror.value);
        property.setInterpolationTypeAtKey(i + 1, mirror.outType, mirror.inType);
        var key = { time: keys[i].time, value: kivReadValue(mirror.value, {}), interpolation: { 'in': kivInterpolationName(mirror.outType), out: kivInterpolationName(mirror.inType) } };
        if (eased) {
            property.setTemporalEaseAtKey(i + 1, mirror.outEase, mirror.inEase);
            key.easeIn = kivEaseList(mirror.outEase);
            key.easeOut = kivEaseList(mirror.inEase);
        }
        expected.push(key);
    }
    var fresh = kivResolveProperty(kivFindLayer(kivResolveComp({ id: found.comp.id }), { id: found.layer.id }), { matchNamePath: kivIndexPath(property) });
    var actual = kivKeyframeList(fresh, function () { return {}; });
    return new KivChange('Reversed ' + count + ' keyframes of ' + property.name + '.', { comp: { id: found.comp.id, name: found.comp.name },
        layer: { id: found.layer.id, name: found.layer.name }, property: { name: fresh.name, numKeys: fresh.numKeys } }, kivEvidence('get_layer_property_tree', { keyframes: expected }, { keyframes: actual }));
}

// Source Text keyframes, held as After Effects holds text: keyframes [{time, text}].
function kivSetSourceTextKeyframes(args) {
    var found = kivTargetLayer(args);
    if (!kivIsArray(args.keyframes) || args.keyframes.length === 0) { kivFail('INVALID_ARGUMENT', 'keyframes must be a non-empty list.', 'Pass keyframes as [{"time": 0, "text": "…"}, …].'); }
    var keys = [];
    for (var k = 0; k < args.keyframes.length; k++) {
        var key = args.keyframes[k] || {};
        if (typeof key.text !== 'string') { kivFail('INVALID_ARGUMENT', 'Keyframe ' + (k + 1) + ' has no text.', 'Pass keyframes as [{"time": 0, "text": "…"}, …].'); }
        keys.push({ time: key.time, value: { text: key.text }, interpolation: 'hold' });
    }
    var property = kivResolveProperty(found.layer, KIV_SOURCE_TEXT);
    return kivSetProperty({ target: kivExactTarget(found, property), keyframes: keys });
}

/** @param {KivPropertyNode} property */
function kivShapeNode(property, depth, maxDepth) {
    var where = kivPropertyPath(property);
    var node = { name: property.name, matchName: property.matchName, index: property.propertyIndex, matchNamePath: where.matchNamePath };
    if (property.propertyType === PropertyType.PROPERTY) {
        node.value = kivPlainValue(property.value);
        if (property.numKeys > 0) { node.numKeys = property.numKeys; }
        return node;
    }
    node.children = [];
    if (depth >= maxDepth) { node.childrenTruncated = property.numProperties > 0; return node; }
    for (var i = 1; i <= property.numProperties; i++) { node.children.push(kivShapeNode(property.property(i), depth + 1, maxDepth)); }
    return node;
}

function kivGetShapeContents(args) {
    var found = kivTargetLayer(args);
    var contents = found.layer.property('ADBE Root Vectors Group');
    if (!contents) { kivFail('INVALID_LAYER_TYPE', found.layer.name + ' is not a shape layer.', 'Name a shape layer; find with kind "layer" shows layer types.'); }
    var maxDepth = typeof args.maxDepth === 'number' ? args.maxDepth : 6;
    var items = [];
    for (var i = 1; i <= contents.numProperties; i++) { items.push(kivShapeNode(contents.property(i), 1, maxDepth)); }
    return { comp: { id: found.comp.id, name: found.comp.name }, layer: { id: found.layer.id, name: found.layer.name }, contents: items };
}

kivRegister({
    set_property: kivSetProperty,
    set_path: kivSetPath,
    reverse_keyframes: kivReverseKeyframes,
    set_source_text_keyframes: kivSetSourceTextKeyframes,
    get_path: kivGetPath,
    get_shape_contents: kivGetShapeContents
}, ['set_property', 'set_path', 'reverse_keyframes', 'set_source_text_keyframes']);
