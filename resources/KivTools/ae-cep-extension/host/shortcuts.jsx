// Tools that are one case of a general tool (a layer type, a text property, a layer's
// parent or timing), and reads under the names a motion designer looks for.

var KIV_SOURCE_TEXT = { matchNamePath: ['ADBE Text Properties', 'ADBE Text Document'] };

// The call's arguments with some of them fixed.
function kivWith(body, fixed) {
    return function (args) {
        var merged = {};
        var key;
        for (key in args) { if (Object.prototype.hasOwnProperty.call(args, key)) { merged[key] = args[key]; } }
        for (key in fixed) { if (Object.prototype.hasOwnProperty.call(fixed, key)) { merged[key] = fixed[key]; } }
        return body(merged);
    };
}

function kivTargetWithProperty(args, property) {
    var target = args.target || {};
    return { comp: target.comp, layer: target.layer, property: property };
}

function kivCheckFont(font) {
    var families = app.fonts && app.fonts.allFonts ? app.fonts.allFonts : [];
    for (var f = 0; f < families.length; f++) {
        for (var s = 0; s < families[f].length; s++) { if (families[f][s].postScriptName === font) { return; } }
    }
    kivFail('FONT_NOT_FOUND', 'No installed font has the PostScript name ' + kivStringify(font) + '.', 'Read the installed fonts with list_installed (kind "fonts") and pass a postScriptName from it.');
}

function kivSetText(args) {
    if (typeof args.text !== 'string') { kivFail('INVALID_ARGUMENT', 'text must be a text.', 'Pass the new text.'); }
    return kivSetProperty({ target: kivTargetWithProperty(args, KIV_SOURCE_TEXT), value: { text: args.text } });
}

function kivSetTextStyle(args) {
    var style = {};
    var given = 0;
    var members = ['font', 'fontSize', 'fillColor', 'justification', 'tracking'];
    for (var m = 0; m < members.length; m++) {
        if (args[members[m]] !== undefined) { style[members[m]] = args[members[m]]; given++; }
    }
    if (given === 0) { kivFail('INVALID_ARGUMENT', 'No style was given.', 'Pass font, fontSize, fillColor or tracking.'); }
    if (style.font !== undefined) { kivCheckFont(style.font); }
    if (style.fontSize !== undefined && (typeof style.fontSize !== 'number' || style.fontSize <= 0)) { kivFail('INVALID_ARGUMENT', 'fontSize must be a number above 0.', 'Pass fontSize in pixels.'); }
    if (style.fillColor !== undefined) { kivColorArgument(style.fillColor, null); }
    return kivSetProperty({ target: kivTargetWithProperty(args, KIV_SOURCE_TEXT), value: style });
}

function kivApplyExpressionTool(args) {
    if (typeof args.expression !== 'string') { kivFail('INVALID_ARGUMENT', 'expression must be a text.', 'Pass the expression, or "" to remove it.'); }
    return kivSetProperty({ target: args.target, expression: args.expression });
}

function kivSetLayerParent(args) {
    if (args.parent === undefined) { kivFail('INVALID_ARGUMENT', 'No parent was given.', 'Pass parent as a layer selector, or null to clear it.'); }
    return kivSetLayer({ target: args.target, parent: args.parent });
}

function kivSetLayerTiming(args) {
    return kivSetLayer({ target: args.target, startTime: args.startTime, inPoint: args.inPoint, outPoint: args.outPoint });
}

var KIV_ANIMATOR_PROPERTIES = { opacity: 'ADBE Text Opacity', position: 'ADBE Text Position 3D', scale: 'ADBE Text Scale 3D',
    rotation: 'ADBE Text Rotation', tracking: 'ADBE Text Tracking Amount', fillColor: 'ADBE Text Fill Color' };
var KIV_RANGE_MEMBERS = { start: 'ADBE Text Percent Start', end: 'ADBE Text Percent End', offset: 'ADBE Text Percent Offset' };

// A text animator with one range selector: properties {opacity, position, scale, rotation,
// tracking, fillColor} and range {start, end, offset} in percent.
function kivAddTextAnimator(args) {
    var found = kivTargetLayer(args);
    var text = found.layer.property('ADBE Text Properties');
    var animators = text ? text.property('ADBE Text Animators') : null;
    if (!animators) { kivFail('INVALID_LAYER_TYPE', found.layer.name + ' is not a text layer.', 'Name a text layer; find with kind "layer" shows layer types.'); }
    var wanted = args.properties || {};
    var range = args.range || {};
    var count = 0;
    var key;
    for (key in wanted) {
        if (!Object.prototype.hasOwnProperty.call(wanted, key)) { continue; }
        if (!Object.prototype.hasOwnProperty.call(KIV_ANIMATOR_PROPERTIES, key)) { kivFail('INVALID_ARGUMENT', 'Text animators have no property ' + kivStringify(key) + '.', 'Use opacity, position, scale, rotation, tracking or fillColor.'); }
        count++;
    }
    if (count === 0) { kivFail('INVALID_ARGUMENT', 'No property to animate was given.', 'Pass properties, for example {"opacity": 0}.'); }
    for (key in range) {
        if (!Object.prototype.hasOwnProperty.call(range, key)) { continue; }
        if (!Object.prototype.hasOwnProperty.call(KIV_RANGE_MEMBERS, key) || typeof range[key] !== 'number') { kivFail('INVALID_ARGUMENT', 'range takes start, end and offset in percent.', 'Pass range as {"start": 0, "end": 100, "offset": 0}.'); }
    }
    var animator = animators.addProperty('ADBE Text Animator');
    if (typeof args.name === 'string' && args.name !== '') { animator.name = args.name; }
    var selector = animator.property('ADBE Text Selectors').addProperty('ADBE Text Selector');
    var props = animator.property('ADBE Text Animator Properties');
    var expected = kivWriteNewValues(animator, kivOwnKeys(wanted), function (name) { return props.addProperty(KIV_ANIMATOR_PROPERTIES[name]); }, wanted);
    for (key in range) { if (Object.prototype.hasOwnProperty.call(range, key)) { selector.property(KIV_RANGE_MEMBERS[key]).setValue(range[key]); expected['range.' + key] = range[key]; } }
    var path = kivIndexPath(animator);
    var fresh = kivResolveProperty(kivFindLayer(kivResolveComp({ id: found.comp.id }), { id: found.layer.id }), { matchNamePath: path });
    var actual = {};
    for (key in wanted) {
        if (Object.prototype.hasOwnProperty.call(wanted, key)) { actual[key] = kivPlainValue(fresh.property('ADBE Text Animator Properties').property(KIV_ANIMATOR_PROPERTIES[key]).value); }
    }
    for (key in range) {
        if (Object.prototype.hasOwnProperty.call(range, key)) { actual['range.' + key] = fresh.property('ADBE Text Selectors').property(1).property(KIV_RANGE_MEMBERS[key]).value; }
    }
    return new KivChange('Added text animator ' + fresh.name + ' to ' + found.layer.name + '.', { comp: { id: found.comp.id, name: found.comp.name },
        layer: { id: found.layer.id, name: found.layer.name }, animator: { name: fresh.name, index: fresh.propertyIndex, matchNamePath: kivPropertyPath(fresh).matchNamePath } },
        kivEvidence('get_layer_property_tree', expected, actual));
}

// Footage items of the project with their files and folders.
function kivListFootage() {
    var items = kivItems(kivProject());
    var footage = [];
    for (var i = 0; i < items.length; i++) { if (kivItemType(items[i]) === 'footage') { footage.push(kivFootageEntry(/** @type {FootageItem} */ (items[i]))); } }
    return { footage: footage, count: footage.length };
}

kivRegister({
    create_solid_layer: kivWith(kivCreateLayer, { type: 'solid' }),
    create_text_layer: kivWith(kivCreateLayer, { type: 'text' }),
    create_shape_layer: kivWith(kivCreateLayer, { type: 'shape' }),
    create_null_layer: kivWith(kivCreateLayer, { type: 'null' }),
    create_camera: kivWith(kivCreateLayer, { type: 'camera' }),
    create_light: kivWith(kivCreateLayer, { type: 'light' }),
    set_text: kivSetText,
    set_text_style: kivSetTextStyle,
    add_text_animator: kivAddTextAnimator,
    apply_expression: kivApplyExpressionTool,
    set_layer_parent: kivSetLayerParent,
    set_layer_timing: kivSetLayerTiming,
    list_installed_effects: kivWith(kivListInstalled, { kind: 'effects' }),
    list_footage: kivListFootage,
    get_layer_info: kivGetLayer,
    get_comp_summary: kivCompTree
}, ['create_solid_layer', 'create_text_layer', 'create_shape_layer', 'create_null_layer', 'create_camera', 'create_light',
    'set_text', 'set_text_style', 'add_text_animator', 'apply_expression', 'set_layer_parent', 'set_layer_timing']);
