// Markers of a comp (target.comp alone) or of a layer: added, removed or listed.

/** @param {Property} property */
function kivMarkerList(property) {
    var markers = [];
    for (var k = 1; k <= property.numKeys; k++) {
        var marker = property.keyValue(k);
        markers.push({ time: property.keyTime(k), comment: marker.comment, duration: marker.duration });
    }
    return markers;
}

function kivMarkerOwner(args) {
    var comp = kivFindComp(args, true);
    var selector = (args.target && args.target.layer) || args.layer;
    if (selector === undefined || selector === null) { return { comp: comp, layer: null, property: comp.markerProperty }; }
    var layer = kivResolveLayer(comp, selector);
    return { comp: comp, layer: layer, property: layer.property('ADBE Marker') };
}

function kivManageMarkers(args) {
    var owner = kivMarkerOwner(args);
    var where = owner.layer ? owner.layer.name : owner.comp.name;
    var data = { comp: { id: owner.comp.id, name: owner.comp.name }, layer: owner.layer ? { id: owner.layer.id, name: owner.layer.name } : null };
    if (args.action === 'list') {
        data.markers = kivMarkerList(owner.property);
        return data;
    }
    var time = kivTimeArgument(args, 'time');
    if (time < 0 || time > owner.comp.duration) { kivFail('INVALID_ARGUMENT', 'time lies outside ' + owner.comp.name + ' (0 to ' + owner.comp.duration + ' s).', 'Pass a time in seconds within the comp.'); }
    var fresh = function () {
        var again = kivMarkerOwner({ target: { comp: { id: owner.comp.id }, layer: owner.layer ? { id: owner.layer.id } : undefined } });
        return again.property;
    };
    /** @param {Property} property */
    var at = function (property) {
        for (var k = 1; k <= property.numKeys; k++) { if (kivSame(property.keyTime(k), time)) { return k; } }
        return 0;
    };
    if (args.action === 'add') {
        var duration = args.duration === undefined ? 0 : args.duration;
        if (typeof duration !== 'number' || duration < 0) { kivFail('INVALID_ARGUMENT', 'duration must be 0 or more seconds.', 'Pass duration in seconds.'); }
        var marker = new MarkerValue(typeof args.comment === 'string' ? args.comment : '');
        marker.duration = duration;
        owner.property.setValueAtTime(time, marker);
        var read = fresh();
        var index = at(read);
        var actual = index === 0 ? null : { time: read.keyTime(index), comment: read.keyValue(index).comment, duration: read.keyValue(index).duration };
        data.markers = kivMarkerList(read);
        return new KivChange('Added a marker at ' + time + ' s on ' + where + '.', data, kivEvidence('manage_markers', { time: time, comment: marker.comment, duration: duration }, actual));
    }
    if (args.action === 'remove') {
        var key = at(owner.property);
        if (key === 0) { kivFail('KEYFRAME_NOT_FOUND', where + ' has no marker at ' + time + ' s.', 'List the markers with manage_markers action "list" and pass one of their times.'); }
        owner.property.removeKey(key);
        data.markers = kivMarkerList(fresh());
        return new KivChange('Removed the marker at ' + time + ' s from ' + where + '.', data, kivEvidence('manage_markers', { exists: false }, { exists: at(fresh()) !== 0 }));
    }
    kivFail('INVALID_ARGUMENT', 'Unknown marker action ' + kivStringify(args.action) + '.', 'Use add, remove or list.');
    return null;
}

kivRegister({
    manage_markers: kivManageMarkers
}, []);
KIV_CHANGING_TOOLS.manage_markers = function (args) { return args.action !== 'list'; };
