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

// Footage items of the project with their files and folders.
function kivListFootage() {
    var items = kivItems(kivProject());
    var footage = [];
    for (var i = 0; i < items.length; i++) { if (kivItemType(items[i]) === 'footage') { footage.push(kivFootageEntry(items[i])); } }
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
    apply_expression: kivApplyExpressionTool,
    set_layer_parent: kivSetLayerParent,
    set_layer_timing: kivSetLayerTiming,
    list_installed_effects: kivWith(kivListInstalled, { kind: 'effects' }),
    list_footage: kivListFootage,
    get_layer_info: kivGetLayer,
    get_comp_summary: kivCompTree
}, ['create_solid_layer', 'create_text_layer', 'create_shape_layer', 'create_null_layer', 'create_camera', 'create_light',
    'set_text', 'set_text_style', 'apply_expression', 'set_layer_parent', 'set_layer_timing']);
