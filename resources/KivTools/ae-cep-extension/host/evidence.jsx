// What a changing tool answers: its summary, its data and the evidence of a fresh read
// after the change ({verified, reason, readbackTool, expected, actual}).

var KIV_TOLERANCE = 1e-6;

function KivChange(summary, data, evidence) {
    this.summary = summary;
    this.data = data;
    this.evidence = evidence;
}

// Equal as JSON values, numbers within a small tolerance.
function kivSame(a, b) {
    if (typeof a === 'number' && typeof b === 'number') { return Math.abs(a - b) <= KIV_TOLERANCE * Math.max(1, Math.abs(a)); }
    if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') { return a === b; }
    if (kivIsArray(a) !== kivIsArray(b)) { return false; }
    if (kivIsArray(a)) {
        if (a.length !== b.length) { return false; }
        for (var i = 0; i < a.length; i++) { if (!kivSame(a[i], b[i])) { return false; } }
        return true;
    }
    var key;
    for (key in a) { if (Object.prototype.hasOwnProperty.call(a, key) && !kivSame(a[key], b[key])) { return false; } }
    for (key in b) { if (Object.prototype.hasOwnProperty.call(b, key) && !Object.prototype.hasOwnProperty.call(a, key)) { return false; } }
    return true;
}

// The first member where the read-back differs, for the evidence's reason.
function kivFirstDifference(expected, actual) {
    if (expected !== null && typeof expected === 'object' && !kivIsArray(expected) && actual !== null && typeof actual === 'object') {
        for (var key in expected) {
            if (Object.prototype.hasOwnProperty.call(expected, key) && !kivSame(expected[key], actual[key])) { return key; }
        }
    }
    return 'value';
}

function kivEvidence(readbackTool, expected, actual) {
    var verified = kivSame(expected, actual);
    return { verified: verified,
        reason: verified ? 'A fresh read after the change matches what was written.' : kivFirstDifference(expected, actual) + ' reads back differently from what was written.',
        readbackTool: readbackTool, expected: expected, actual: actual };
}

// Paragraph justification by the names tools take and reads give.
/** @type {Object<string, keyof typeof ParagraphJustification>} */
var KIV_JUSTIFICATIONS = { left: 'LEFT_JUSTIFY', right: 'RIGHT_JUSTIFY', center: 'CENTER_JUSTIFY',
    fullJustifyLastLineLeft: 'FULL_JUSTIFY_LASTLINE_LEFT', fullJustifyLastLineRight: 'FULL_JUSTIFY_LASTLINE_RIGHT',
    fullJustifyLastLineCenter: 'FULL_JUSTIFY_LASTLINE_CENTER', fullJustifyLastLineFull: 'FULL_JUSTIFY_LASTLINE_FULL' };

// The name of a justification After Effects reports; "multiple" when the paragraphs differ.
function kivJustificationName(value) {
    for (var name in KIV_JUSTIFICATIONS) {
        if (Object.prototype.hasOwnProperty.call(KIV_JUSTIFICATIONS, name) && ParagraphJustification[KIV_JUSTIFICATIONS[name]] === value) { return name; }
    }
    return 'multiple';
}

// The ParagraphJustification value of a name a tool was given.
function kivJustificationArgument(name) {
    if (typeof name !== 'string' || !Object.prototype.hasOwnProperty.call(KIV_JUSTIFICATIONS, name)) {
        var names = [];
        for (var known in KIV_JUSTIFICATIONS) { if (Object.prototype.hasOwnProperty.call(KIV_JUSTIFICATIONS, known)) { names.push(known); } }
        kivFail('INVALID_ARGUMENT', 'justification ' + kivStringify(name) + ' is not one After Effects has.', 'Pass one of ' + names.join(', ') + '.');
    }
    return ParagraphJustification[KIV_JUSTIFICATIONS[name]];
}

// A property value as JSON: text documents and shapes as their plain members, the
// justification by name. Text without a fill has no fill colour (After Effects throws on
// reading it): null.
function kivPlainValue(value) {
    if (value instanceof TextDocument) {
        return { text: value.text, font: value.font, fontSize: value.fontSize, fillColor: value.applyFill ? value.fillColor : null,
            justification: kivJustificationName(value.justification), tracking: value.tracking };
    }
    if (value instanceof Shape) {
        return { vertices: value.vertices, inTangents: value.inTangents, outTangents: value.outTangents, closed: value.closed };
    }
    return value;
}

// Warnings for keys written after the end of the comp: After Effects keeps them, but they
// never play. `keys` are [{time}] in comp seconds.
function kivLateKeyWarnings(comp, keys) {
    var warnings = [];
    for (var i = 0; i < keys.length; i++) {
        if (keys[i].time > comp.duration + KIV_TOLERANCE) {
            warnings.push('The keyframe at ' + keys[i].time + ' s is after the end of ' + comp.name + ' (' + comp.duration + ' s), so it never plays.');
        }
    }
    return warnings;
}

// After Effects keeps a pixel aspect as the exact ratio of the preset it shows rounded
// (0.91 reads back as 0.909091, 1.46 as 1.45869): a written aspect agrees with a read one
// that rounds to the same two decimals, and the evidence expects what is stored.
function kivAspectAsRead(written, read) {
    return typeof written === 'number' && typeof read === 'number' && Math.abs(written - read) < 0.005 ? read : written;
}
