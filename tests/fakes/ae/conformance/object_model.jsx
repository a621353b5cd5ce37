// Probes of After Effects' scripting object model. Each names the page of the After
// Effects scripting guide (https://ae-scripting.docsforadobe.dev/) that states what it
// checks; enum numbers are those of the community declarations (npm types-for-adobe).
// Plain ES3, so the same file runs in After Effects (File > Scripts > Run Script File) and
// in the emulator. Each probe works in a comp of its own; the results are left in
// `conformanceResults` and written out where $.writeln exists.

var conformanceResults = [];

function probe(name, body) {
    var comp = app.project.items.addComp('Probe ' + (conformanceResults.length + 1), 640, 360, 1, 4, 24);
    try {
        body(comp);
        conformanceResults.push({ name: name, passed: true, message: '' });
    } catch (error) {
        conformanceResults.push({ name: name, passed: false, message: String(error && error.message ? error.message : error) });
    }
}

function expect(condition, what) {
    if (!condition) { throw new Error(what); }
}

function fails(action) {
    try { action(); } catch (error) { return true; }
    return false;
}

function near(a, b, tolerance) {
    return Math.abs(a - b) <= (tolerance === undefined ? 1e-6 : tolerance);
}

function solid(comp, name) {
    return comp.layers.addSolid([1, 0, 0], name, 100, 50, 1);
}

function transform(layer, matchName) {
    return layer.property('ADBE Transform Group').property(matchName);
}

probe('property/property: Position and Scale hold three values; setValue([x, y]) fills z (0, and 100 for Scale)', function (comp) {
    var layer = solid(comp, 'A');
    var position = transform(layer, 'ADBE Position');
    var scale = transform(layer, 'ADBE Scale');
    expect(position.propertyValueType === PropertyValueType.ThreeD_SPATIAL, 'Position is ThreeD_SPATIAL');
    expect(scale.propertyValueType === PropertyValueType.ThreeD, 'Scale is ThreeD');
    position.setValue([20, 30]);
    scale.setValue([50, 50]);
    expect(position.value.length === 3 && position.value[2] === 0, 'Position reads [20, 30, 0]');
    expect(scale.value.length === 3 && scale.value[2] === 100, 'Scale reads [50, 50, 100]');
});

probe('property/property#propertysetvalueattime: setValueAtTime returns nothing and adds a key', function (comp) {
    var opacity = transform(solid(comp, 'A'), 'ADBE Opacity');
    var answer = opacity.setValueAtTime(1, 50);
    expect(answer === undefined, 'setValueAtTime answers undefined');
    expect(opacity.numKeys === 1 && opacity.keyValue(1) === 50, 'one key of 50');
    opacity.setValueAtTime(1, 70);
    expect(opacity.numKeys === 1 && opacity.keyValue(1) === 70, 'a key at the same time takes the new value');
});

probe('property/property#propertysetvaluesattimes: keys from two arrays of the same length', function (comp) {
    var opacity = transform(solid(comp, 'A'), 'ADBE Opacity');
    opacity.setValuesAtTimes([0, 1, 2], [0, 40, 100]);
    expect(opacity.numKeys === 3 && opacity.keyTime(2) === 1 && opacity.keyValue(3) === 100, 'three keys');
    expect(fails(function () { opacity.setValuesAtTimes([0, 1], [5]); }), 'arrays of other lengths are refused');
});

probe('property/property#propertyaddkey: addKey answers the new index with the value at that time', function (comp) {
    var opacity = transform(solid(comp, 'A'), 'ADBE Opacity');
    opacity.setValueAtTime(0, 0);
    opacity.setValueAtTime(2, 100);
    var index = opacity.addKey(1);
    expect(index === 2 && opacity.numKeys === 3, 'the key goes between the two');
    expect(near(opacity.keyValue(2), 50), 'it holds the interpolated value');
});

probe('property/property#propertysetvalueatkey: setValueAtKey changes one key; a missing key throws', function (comp) {
    var opacity = transform(solid(comp, 'A'), 'ADBE Opacity');
    expect(fails(function () { opacity.setValueAtKey(1, 10); }), 'no key to set');
    opacity.setValueAtTime(0, 0);
    opacity.setValueAtKey(1, 25);
    expect(opacity.keyValue(1) === 25, 'the key holds 25');
    expect(fails(function () { opacity.setValue(30); }), 'setValue on a keyed property throws');
});

probe('property/property#propertysetinterpolationtypeatkey: one type sets both sides', function (comp) {
    var opacity = transform(solid(comp, 'A'), 'ADBE Opacity');
    opacity.setValueAtTime(0, 0);
    expect(opacity.keyInInterpolationType(1) === KeyframeInterpolationType.LINEAR, 'keys start linear');
    opacity.setInterpolationTypeAtKey(1, KeyframeInterpolationType.HOLD);
    expect(opacity.keyOutInterpolationType(1) === KeyframeInterpolationType.HOLD && opacity.keyInInterpolationType(1) === KeyframeInterpolationType.HOLD, 'both sides hold');
    opacity.setInterpolationTypeAtKey(1, KeyframeInterpolationType.LINEAR, KeyframeInterpolationType.BEZIER);
    expect(opacity.keyOutInterpolationType(1) === KeyframeInterpolationType.BEZIER, 'the out side is Bezier');
});

probe('other/keyframeease, property/property#propertysettemporaleaseatkey: one KeyframeEase per dimension (Scale three, Position and Opacity one)', function (comp) {
    var layer = solid(comp, 'A');
    var scale = transform(layer, 'ADBE Scale');
    var position = transform(layer, 'ADBE Position');
    var opacity = transform(layer, 'ADBE Opacity');
    scale.setValueAtTime(0, [100, 100]);
    position.setValueAtTime(0, [0, 0]);
    opacity.setValueAtTime(0, 0);
    var easeIn = new KeyframeEase(0.5, 50);
    var easeOut = new KeyframeEase(0.75, 85);
    scale.setTemporalEaseAtKey(1, [easeIn, easeIn, easeIn], [easeOut, easeOut, easeOut]);
    expect(scale.keyOutTemporalEase(1).length === 3 && scale.keyOutTemporalEase(1)[2].influence === 85, 'Scale keeps three out eases');
    expect(scale.keyInTemporalEase(1)[0].speed === 0.5, 'and three in eases');
    expect(fails(function () { scale.setTemporalEaseAtKey(1, [easeIn]); }), 'one ease for Scale is refused');
    position.setTemporalEaseAtKey(1, [easeIn], [easeOut]);
    expect(position.keyInTemporalEase(1).length === 1 && position.keyOutTemporalEase(1)[0].influence === 85, 'a spatial property takes one');
    opacity.setTemporalEaseAtKey(1, [easeIn]);
    expect(opacity.keyOutTemporalEase(1)[0].influence === 50, 'without an out ease the in ease is used for both');
    expect(fails(function () { opacity.setTemporalEaseAtKey(1, [new KeyframeEase(0, 0)]); }), 'influence below 0.1 is refused');
});

probe('other/keyframeease: an easy ease (speed 0, influence 33.33) slows a Bezier key at both ends', function (comp) {
    var opacity = transform(solid(comp, 'A'), 'ADBE Opacity');
    opacity.setValueAtTime(0, 0);
    opacity.setValueAtTime(2, 100);
    var ease = new KeyframeEase(0, 33.333);
    for (var k = 1; k <= 2; k++) {
        opacity.setInterpolationTypeAtKey(k, KeyframeInterpolationType.BEZIER);
        opacity.setTemporalEaseAtKey(k, [ease], [ease]);
    }
    expect(near(opacity.valueAtTime(1, false), 50, 1e-3), 'halfway at the middle');
    expect(opacity.valueAtTime(0.5, false) < 25 && opacity.valueAtTime(1.5, false) > 75, 'slower than linear near the keys');
});

probe('property/property#propertyvalue: value reads the keyed value at the current time', function (comp) {
    var opacity = transform(solid(comp, 'A'), 'ADBE Opacity');
    opacity.setValueAtTime(0, 0);
    opacity.setValueAtTime(2, 100);
    comp.time = 1;
    expect(near(opacity.value, 50), 'Opacity reads 50 at 1 s');
});

probe('text/textdocument#textdocumentfillcolor: reading fillColor throws while applyFill is false', function (comp) {
    var source = comp.layers.addText('Outline').property('ADBE Text Properties').property('ADBE Text Document');
    var document = source.value;
    document.applyFill = false;
    source.setValue(document);
    var stored = source.value;
    expect(fails(function () { return stored.fillColor; }), 'fillColor throws');
    stored.applyFill = true;
    expect(stored.fillColor.length === 3, 'with the fill on it reads [r, g, b]');
});

probe('layer/layer#layerparent, #layersetparentwithjump: parent keeps the layer in place, setParentWithJump keeps its values', function (comp) {
    var parent = comp.layers.addNull();
    transform(parent, 'ADBE Position').setValue([100, 50]);
    transform(parent, 'ADBE Scale').setValue([200, 200]);
    var child = solid(comp, 'Child');
    transform(child, 'ADBE Position').setValue([300, 250]);
    child.parent = parent;
    var offset = transform(child, 'ADBE Position').value;
    expect(near(offset[0], 100) && near(offset[1], 100), 'position becomes (300 - 100) / 2, (250 - 50) / 2');
    expect(near(transform(child, 'ADBE Scale').value[0], 50), 'scale halves against the parent\'s 200 %');
    var other = solid(comp, 'Jumper');
    transform(other, 'ADBE Position').setValue([300, 250]);
    other.setParentWithJump(parent);
    expect(transform(other, 'ADBE Position').value[0] === 300 && other.parent === parent, 'setParentWithJump leaves the values');
});

probe('layer/avlayer#avlayerremovetrackmatte: removeTrackMatte keeps the matte type', function (comp) {
    var matte = solid(comp, 'Matte');
    var layer = solid(comp, 'Fill');
    layer.setTrackMatte(matte, TrackMatteType.LUMA);
    expect(layer.trackMatteLayer === matte && layer.trackMatteType === TrackMatteType.LUMA, 'matte set');
    layer.removeTrackMatte();
    expect(layer.trackMatteLayer === null && layer.trackMatteType === TrackMatteType.LUMA, 'no matte layer, the type stays LUMA');
});

probe('layer/avlayer#avlayersettrackmatte: null with NO_TRACK_MATTE removes and resets; a layer with NO_TRACK_MATTE does nothing', function (comp) {
    var matte = solid(comp, 'Matte');
    var layer = solid(comp, 'Fill');
    layer.setTrackMatte(matte, TrackMatteType.ALPHA);
    layer.setTrackMatte(matte, TrackMatteType.NO_TRACK_MATTE);
    expect(layer.trackMatteLayer === matte && layer.trackMatteType === TrackMatteType.ALPHA, 'NO_TRACK_MATTE with a layer is a no-op');
    layer.setTrackMatte(null, TrackMatteType.NO_TRACK_MATTE);
    expect(layer.trackMatteLayer === null && layer.trackMatteType === TrackMatteType.NO_TRACK_MATTE, 'removed and reset');
});

probe('layer/avlayer, layer/cameralayer: only AV layers take a track matte', function (comp) {
    var camera = comp.layers.addCamera('Cam', [320, 180]);
    var layer = solid(comp, 'Fill');
    expect(!(camera instanceof AVLayer) && layer instanceof AVLayer, 'a camera is no AV layer');
    expect(typeof camera.setTrackMatte === 'undefined', 'a camera has no setTrackMatte');
    expect(fails(function () { layer.setTrackMatte(camera, TrackMatteType.ALPHA); }), 'a camera is no matte');
});

probe('layer/layercollection#layercollectionaddsolid: addSolid adds a solid footage item to the project', function (comp) {
    var before = app.project.numItems;
    var layer = comp.layers.addSolid([0, 0.5, 1], 'Backdrop', 200, 100, 1);
    var found = false;
    for (var i = 1; i <= app.project.numItems; i++) { if (app.project.item(i) === layer.source) { found = true; } }
    expect(found && app.project.numItems > before, 'the source is an item of the project');
    expect(layer.source instanceof FootageItem && layer.source.mainSource instanceof SolidSource, 'a footage item with a SolidSource');
    expect(layer.source.mainSource.color[1] === 0.5 && layer.source.width === 200, 'with the colour and size given');
});

probe('general/application#appendundogroup: an endUndoGroup without its beginUndoGroup is an error', function () {
    app.beginUndoGroup('Probe');
    app.endUndoGroup();
    expect(fails(function () { app.endUndoGroup(); }), 'the unmatched end throws');
});

probe('property/propertygroup#propertygroupaddproperty: addProperty leaves earlier references to the group\'s members invalid', function (comp) {
    var effects = solid(comp, 'A').property('ADBE Effect Parade');
    var slider = effects.addProperty('ADBE Slider Control');
    var index = slider.propertyIndex;
    var blur = effects.addProperty('ADBE Gaussian Blur 2');
    expect(fails(function () { return slider.name; }), 'the slider taken before the add is invalid');
    expect(blur.name === 'Gaussian Blur', 'the property just added is valid');
    expect(effects.property(index).matchName === 'ADBE Slider Control', 'found again by its index');
});

probe('property/propertybase#propertybasemoveto, #reference-invalidation: moveTo and remove invalidate the group\'s members', function (comp) {
    var masks = solid(comp, 'A').property('ADBE Mask Parade');
    masks.addProperty('ADBE Mask Atom');
    masks.addProperty('ADBE Mask Atom');
    var first = masks.property(1);
    var second = masks.property(2);
    first.moveTo(2);
    expect(fails(function () { return first.name; }) && fails(function () { return second.name; }), 'both references are invalid');
    expect(masks.property(2).name === 'Mask 1', 'Mask 1 is now second');
    var last = masks.property(2);
    masks.property(1).remove();
    expect(fails(function () { return last.name; }) && masks.numProperties === 1, 'remove invalidates too');
    expect(fails(function () { masks.property(1).moveTo(5); }), 'an index outside the group is refused');
});

probe('layer/avlayer#avlayersourcerectattime: the layer\'s bounds as top, left, width, height', function (comp) {
    var rect = solid(comp, 'A').sourceRectAtTime(0, false);
    expect(rect.top === 0 && rect.left === 0 && rect.width === 100 && rect.height === 50, 'a solid\'s bounds are its size');
    var text = comp.layers.addText('Headline').sourceRectAtTime(0, false);
    expect(text.width > 0 && text.height > 0 && text.top < 0, 'text sits above its baseline');
});

probe('property/propertybase#propertybasepropertytype and the declared enum numbers', function (comp) {
    var layer = solid(comp, 'A');
    expect(PropertyType.PROPERTY === 6212 && PropertyType.NAMED_GROUP === 6213 && PropertyType.INDEXED_GROUP === 6214, 'PropertyType');
    expect(layer.property('ADBE Transform Group').propertyType === PropertyType.NAMED_GROUP, 'Transform is a named group');
    expect(layer.property('ADBE Effect Parade').propertyType === PropertyType.INDEXED_GROUP, 'Effects is an indexed group');
    expect(BlendingMode.NORMAL === 5212 && BlendingMode.MULTIPLY === 5216 && BlendingMode.SCREEN === 5222 && BlendingMode.OVERLAY === 5226, 'BlendingMode');
    expect(TrackMatteType.NO_TRACK_MATTE === 5012 && TrackMatteType.LUMA_INVERTED === 5016, 'TrackMatteType');
    expect(KeyframeInterpolationType.LINEAR === 6612 && KeyframeInterpolationType.HOLD === 6614, 'KeyframeInterpolationType');
    expect(PropertyValueType.ThreeD_SPATIAL === 6413 && PropertyValueType.TEXT_DOCUMENT === 6424, 'PropertyValueType');
});

probe('item/avitem#avitempixelaspect: 0.91 is kept as 0.909091', function (comp) {
    comp.pixelAspect = 0.91;
    expect(near(comp.pixelAspect, 0.909091), 'read back as 0.909091');
    comp.pixelAspect = 2;
    expect(comp.pixelAspect === 2, '2 stays 2');
});

probe('property/property#propertyexpression, #propertyexpressionerror: a valid expression is on and evaluated, a broken one is off with its error', function (comp) {
    var opacity = transform(solid(comp, 'A'), 'ADBE Opacity');
    opacity.expression = 'linear(time, 0, 2, 0, 100)';
    expect(opacity.expressionEnabled && opacity.expressionError === '', 'on, no error');
    expect(near(opacity.valueAtTime(1, false), 50) && opacity.valueAtTime(1, true) === 100, 'evaluated; the value under it stays');
    opacity.expression = 'linear(time, 0, 2, 0, ';
    expect(!opacity.expressionEnabled && opacity.expressionError !== '', 'a syntax error switches it off');
    opacity.expression = 'noSuchFunction(time)';
    expect(!opacity.expressionEnabled && opacity.expressionError.indexOf('noSuchFunction') >= 0, 'so does an unknown name');
    opacity.expression = '';
    expect(!opacity.expressionEnabled && opacity.expressionError === '', 'the empty string clears it without an error');
});

probe('property/property#propertyvalue: expressions read other layers through thisComp, sourceRectAtTime and toComp', function (comp) {
    var title = comp.layers.addText('Title');
    transform(title, 'ADBE Position').setValue([200, 100]);
    var pin = comp.layers.addNull();
    var position = transform(pin, 'ADBE Position');
    position.expression = 'var t = thisComp.layer("Title"); var r = t.sourceRectAtTime(time, false); t.toComp([r.left + r.width, r.top + r.height / 2])';
    expect(position.expressionEnabled, 'the rig evaluates: ' + position.expressionError);
    var rect = title.sourceRectAtTime(0, false);
    expect(near(position.value[0], 200 + rect.left + rect.width) && near(position.value[1], 100 + rect.top + rect.height / 2), 'the pin sits on the title\'s right edge');
    var scale = transform(pin, 'ADBE Scale');
    scale.expression = '[100, 100] * (1 + time)';
    comp.time = 1;
    expect(scale.value[0] === 200, 'arrays scale by a number');
});

probe('property/property#propertyvalue: a Path expression draws the line between two nulls with createPath and fromComp', function (comp) {
    var start = comp.layers.addNull();
    start.name = 'Start';
    transform(start, 'ADBE Position').setValue([100, 200]);
    var end = comp.layers.addNull();
    end.name = 'End';
    transform(end, 'ADBE Position').setValue([300, 220]);
    var line = comp.layers.addShape();
    transform(line, 'ADBE Position').setValue([50, 0]);
    var path = line.property('ADBE Root Vectors Group').addProperty('ADBE Vector Shape - Group').property('ADBE Vector Shape');
    path.expression = 'createPath([fromComp(thisComp.layer("Start").position), fromComp(thisComp.layer("End").position)], [], [], false)';
    expect(path.expressionEnabled, 'the path expression evaluates: ' + path.expressionError);
    var shape = path.value;
    expect(shape.vertices.length === 2 && shape.vertices[0][0] === 50 && shape.vertices[1][1] === 220 && shape.closed === false, 'an open line in the shape layer\'s space');
});

if (typeof $ !== 'undefined' && $.writeln) {
    for (var r = 0; r < conformanceResults.length; r++) {
        $.writeln((conformanceResults[r].passed ? 'pass ' : 'FAIL ') + conformanceResults[r].name + (conformanceResults[r].passed ? '' : ': ' + conformanceResults[r].message));
    }
}
