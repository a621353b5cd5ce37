// Names resolved from the open project only: compositions, layers, project items and
// properties by id, index, name or match-name path, with one error for "not found" and
// one for "ambiguous", each with a hint that tells the model what to read next.

var KIV_LIST_LIMIT = 12;

// A selector: a number is an id, a text a name, an object {id}, {index} or {name}.
function kivSelector(value) {
    if (value === null || value === undefined) { return null; }
    if (typeof value === 'number') { return { id: value }; }
    if (typeof value === 'string') { return { name: value }; }
    return value;
}

function kivSelectorText(selector) {
    if (selector.id !== undefined && selector.id !== null) { return 'id ' + selector.id; }
    if (selector.index !== undefined && selector.index !== null) { return 'index ' + selector.index; }
    return 'name "' + selector.name + '"';
}

function kivNameList(candidates) {
    var names = [];
    for (var i = 0; i < candidates.length && i < KIV_LIST_LIMIT; i++) { names.push(candidates[i].name); }
    return names.join(', ') + (candidates.length > KIV_LIST_LIMIT ? ', …' : '');
}

// The one candidate the selector names. `what` carries the error codes and texts.
/**
 * @template {{id: number, name: string, index?: number}} T
 * @param {T[]} candidates
 * @returns {T}
 */
function kivPickOne(candidates, selector, what) {
    selector = kivSelector(selector);
    if (!selector || (selector.id === undefined && selector.index === undefined && typeof selector.name !== 'string')) {
        kivFail('INVALID_ARGUMENT', 'A ' + what.noun + ' must be named by id, index or name.', 'Pass {"id": …}, {"index": …} or {"name": "…"}.');
    }
    var found = [];
    for (var i = 0; i < candidates.length; i++) {
        var candidate = candidates[i];
        var hit;
        if (selector.id !== undefined && selector.id !== null) { hit = candidate.id === selector.id; }
        else if (selector.index !== undefined && selector.index !== null) { hit = candidate.index === selector.index && (selector.name === undefined || candidate.name === selector.name); }
        else { hit = candidate.name === selector.name; }
        if (hit) { found.push(candidate); }
    }
    if (found.length === 1) { return found[0]; }
    if (found.length === 0) {
        var known = candidates.length === 0 ? 'There are none' + what.where + '.' : 'Existing ' + what.noun + 's' + what.where + ': ' + kivNameList(candidates) + '.';
        kivFail(what.code + '_NOT_FOUND', 'No ' + what.noun + ' with ' + kivSelectorText(selector) + what.where + '.', known + ' ' + what.readHint);
    }
    var ids = [];
    for (var f = 0; f < found.length && f < KIV_LIST_LIMIT; f++) { ids.push(found[f].id); }
    kivFail(what.code + '_AMBIGUOUS', found.length + ' ' + what.noun + 's match ' + kivSelectorText(selector) + what.where + ' (ids ' + ids.join(', ') + ').',
        'Name the ' + what.noun + ' by id instead, for example {"id": ' + ids[0] + '}.');
    return null;
}

/** @returns {CompItem[]} */
function kivComps() {
    var comps = [];
    var items = kivItems(kivProject());
    for (var i = 0; i < items.length; i++) { if (kivIsComp(items[i])) { comps.push(/** @type {CompItem} */ (items[i])); } }
    return comps;
}

function kivResolveComp(selector) {
    return kivPickOne(kivComps(), selector, { code: 'COMP', noun: 'composition', where: ' in the project',
        readHint: 'Read the names with find or get_project_tree, then retry with one of them.' });
}

/** @param {CompItem} comp */
function kivResolveLayer(comp, selector) {
    var layers = [];
    for (var i = 1; i <= comp.numLayers; i++) { layers.push(comp.layer(i)); }
    return kivPickOne(layers, selector, { code: 'LAYER', noun: 'layer', where: ' in ' + comp.name,
        readHint: 'Read the layers with get_comp_tree, then retry with a name, index or id.' });
}

// The comp and layer of `target` {comp, layer}, else of `comp` and `layer` arguments.
function kivTargetLayer(args) {
    var comp = kivFindComp(args, true);
    var selector = (args.target && args.target.layer) || args.layer;
    if (selector === undefined || selector === null) {
        kivFail('INVALID_ARGUMENT', 'No layer was named.', 'Name the layer in target.layer by name, index or id.');
    }
    return { comp: comp, layer: kivResolveLayer(comp, selector) };
}

/** @returns {*} the item, of the class `type` names */
function kivResolveItem(selector, type) {
    var items = kivItems(kivProject());
    var candidates = [];
    for (var i = 0; i < items.length; i++) {
        if (!type || kivItemType(items[i]) === type) { candidates.push(items[i]); }
    }
    return kivPickOne(candidates, selector, { code: 'PROJECT_ITEM', noun: type || 'project item', where: ' in the project',
        readHint: 'Read the items with find or get_project_tree, then retry with one of them.' });
}

/** @param {FolderItem} folder */
function kivIsRootFolder(folder) {
    return folder.id === kivProject().rootFolder.id;
}

// A folder selector, where "Root" or null names the project's root folder.
function kivResolveFolder(selector) {
    if (selector === null || selector === undefined || selector === 'Root' || selector === 0) { return kivProject().rootFolder; }
    return kivResolveItem(selector, 'folder');
}

/** @param {PropertyGroup} group */
function kivSameNamedChildren(group, key) {
    var count = 0;
    for (var i = 1; i <= group.numProperties; i++) {
        if (group.property(i).matchName === key || group.property(i).name === key) { count++; }
    }
    return count;
}

/** @param {PropertyGroup} group */
function kivLeafProperties(group, found) {
    for (var i = 1; i <= group.numProperties; i++) {
        var property = group.property(i);
        found.push(property);
        if (property.propertyType !== PropertyType.PROPERTY) { kivLeafProperties(property, found); }
    }
    return found;
}

// A property's place as indices from the layer down: unlike match names, it tells apart
// two masks or two effects of one kind.
/** @param {PropertyBase} property */
function kivIndexPath(property) {
    var path = [];
    for (var node = property; node && node.parentProperty; node = node.parentProperty) { path.unshift(node.propertyIndex); }
    return path;
}

// Splits "Transform > Opacity" or "Transform/Opacity" into trimmed segments.
function kivPathSegments(text) {
    var parts = text.split(text.indexOf('>') >= 0 ? '>' : '/');
    var segments = [];
    for (var i = 0; i < parts.length; i++) {
        var part = parts[i].replace(/^\s+|\s+$/g, '');
        if (part !== '') { segments.push(part); }
    }
    return segments;
}

function kivChildren(group) {
    var children = [];
    for (var i = 1; i <= group.numProperties; i++) { children.push(group.property(i)); }
    return children;
}

// "Transform holds: Anchor Point, Position, …. ": the names a failed lookup could have meant.
var KIV_SIBLING_LIMIT = 40;
function kivHoldsText(group, candidates) {
    if (candidates.length === 0) { return group.name + ' holds no properties. '; }
    var names = [];
    for (var i = 0; i < candidates.length && i < KIV_SIBLING_LIMIT; i++) { names.push(candidates[i].name); }
    return group.name + ' holds: ' + names.join(', ') + (candidates.length > KIV_SIBLING_LIMIT ? ', …' : '') + '. ';
}

// A property of a layer: {matchNamePath: [...]} (match names, names or 1-based indices
// from the layer down), {matchName} or {name} anywhere below the layer, or a text that is a path
// ("Transform > Opacity") or a single name.
/**
 * @param {PropertyGroup} layer
 * @returns {KivPropertyNode}
 */
function kivResolveProperty(layer, selector) {
    var path = null;
    var wanted = null;
    if (typeof selector === 'string') {
        var segments = kivPathSegments(selector);
        if (segments.length > 1) { path = segments; } else { wanted = segments[0]; }
    } else if (selector && kivIsArray(selector.matchNamePath)) { path = selector.matchNamePath; }
    else if (selector && typeof selector.matchName === 'string') { wanted = selector.matchName; }
    else if (selector && typeof selector.name === 'string') { wanted = selector.name; }
    var notFoundHint = 'Read the properties with get_layer_property_tree and name one by its matchNamePath.';
    if (path) {
        var node = layer;
        for (var i = 0; i < path.length; i++) {
            var group = node;
            node = group.numProperties > 0 || group === layer ? group.property(path[i]) : null;
            if (!node) {
                kivFail('PROPERTY_NOT_FOUND', 'Layer ' + layer.name + ' has no property ' + kivStringify(path) + '.',
                    kivHoldsText(group, kivChildren(group)) + notFoundHint);
            }
            if (typeof path[i] === 'string' && kivSameNamedChildren(group, path[i]) > 1) {
                kivFail('PROPERTY_AMBIGUOUS', group.name + ' of ' + layer.name + ' holds several ' + kivStringify(path[i]) + '.',
                    'Name that step of matchNamePath by its 1-based index instead, as get_layer_property_tree lists it.');
            }
        }
        return /** @type {KivPropertyNode} */ (node);
    }
    if (typeof wanted !== 'string' || wanted === '') {
        kivFail('INVALID_ARGUMENT', 'No property was named.', 'Name the property by matchNamePath, matchName or name.');
    }
    var all = kivLeafProperties(layer, []);
    var found = [];
    for (var p = 0; p < all.length; p++) {
        if (all[p].matchName === wanted || all[p].name === wanted) { found.push(all[p]); }
    }
    if (found.length === 0) {
        var leaves = [];
        for (var l = 0; l < all.length; l++) { if (all[l].propertyType === PropertyType.PROPERTY) { leaves.push(all[l]); } }
        kivFail('PROPERTY_NOT_FOUND', 'Layer ' + layer.name + ' has no property "' + wanted + '".', kivHoldsText(layer, leaves) + notFoundHint);
    }
    if (found.length > 1) {
        var paths = [];
        for (var f = 0; f < found.length && f < KIV_LIST_LIMIT; f++) { paths.push(kivStringify(kivPropertyPath(found[f]).matchNamePath)); }
        kivFail('PROPERTY_AMBIGUOUS', found.length + ' properties of ' + layer.name + ' are named "' + wanted + '".',
            'Name it by its matchNamePath, one of: ' + paths.join(', ') + '.');
    }
    return found[0];
}
