// Project items: finding things by name, compositions, imported footage and folders.

var KIV_FIND_LIMIT = 50;

function kivNameMatches(name, query, mode) {
    if (mode === 'exact') { return name === query; }
    return name.toLowerCase().indexOf(query.toLowerCase()) >= 0;
}

/** @param {Item} item */
function kivItemEntry(item) {
    var entry = { kind: kivItemType(item), id: item.id, name: item.name };
    if (!kivIsRootFolder(item.parentFolder)) { entry.folder = item.parentFolder.name; }
    return entry;
}

// Items and layers whose names match, optionally of one kind or inside one comp.
function kivFind(args) {
    var query = String(args.query);
    var kind = args.kind || 'any';
    var mode = args.matchMode === 'exact' ? 'exact' : 'contains';
    var matches = [];
    var total = 0;
    var add = function (entry) {
        total++;
        if (matches.length < KIV_FIND_LIMIT) { matches.push(entry); }
    };
    var scoped = (args.target && args.target.comp) || args.comp;
    var comps = scoped ? [kivFindComp(args, false)] : kivComps();
    if (!scoped && kind !== 'layer') {
        var items = kivItems(kivProject());
        for (var i = 0; i < items.length; i++) {
            if ((kind === 'any' || kind === kivItemType(items[i])) && kivNameMatches(items[i].name, query, mode)) { add(kivItemEntry(items[i])); }
        }
    }
    if (kind === 'any' || kind === 'layer') {
        for (var c = 0; c < comps.length; c++) {
            for (var l = 1; l <= comps[c].numLayers; l++) {
                var layer = comps[c].layer(l);
                if (kivNameMatches(layer.name, query, mode)) {
                    add({ kind: 'layer', id: layer.id, index: layer.index, name: layer.name, type: kivLayerType(layer), comp: { id: comps[c].id, name: comps[c].name } });
                }
            }
        }
    }
    return { query: query, matches: matches, count: total, truncated: total > matches.length };
}

/** @param {CompItem} comp */
function kivCompSettings(comp) {
    return { id: comp.id, name: comp.name, width: comp.width, height: comp.height, pixelAspect: comp.pixelAspect,
        duration: comp.duration, frameRate: comp.frameRate };
}

function kivPositiveNumber(args, key, fallback, limit) {
    var value = args[key] === undefined || args[key] === null ? fallback : args[key];
    if (typeof value !== 'number' || !isFinite(value) || value <= 0 || value > limit) {
        kivFail('INVALID_ARGUMENT', key + ' must be a number above 0 and at most ' + limit + '.', 'Pass ' + key + ' as a plain number, for example ' + fallback + '.');
    }
    return value;
}

// A comp's frame rate: After Effects takes 1 to 99 frames per second.
function kivFrameRateArgument(args, fallback) {
    var value = args.frameRate === undefined || args.frameRate === null ? fallback : args.frameRate;
    if (typeof value !== 'number' || !isFinite(value) || value < 1 || value > 99) {
        kivFail('INVALID_ARGUMENT', 'frameRate must be a number from 1 to 99.', 'Pass frameRate in frames per second from 1 to 99, for example ' + fallback + '.');
    }
    return value;
}

function kivCreateComposition(args) {
    var project = kivProject();
    var name = String(args.name);
    if (name === '') { kivFail('INVALID_ARGUMENT', 'A composition needs a name.', 'Pass a non-empty name.'); }
    var comps = kivComps();
    for (var i = 0; i < comps.length; i++) {
        if (comps[i].name === name) {
            kivFail('COMP_ALREADY_EXISTS', 'A composition named "' + name + '" already exists (id ' + comps[i].id + ').',
                'Use the existing composition, or choose another name.');
        }
    }
    var width = Math.round(kivPositiveNumber(args, 'width', 1920, 30000));
    var height = Math.round(kivPositiveNumber(args, 'height', 1080, 30000));
    var pixelAspect = kivPositiveNumber(args, 'pixelAspect', 1, 100);
    var duration = kivPositiveNumber(args, 'duration', 10, 10800);
    var frameRate = kivFrameRateArgument(args, 30);
    var folder = args.folder === undefined ? null : kivResolveFolder(args.folder);
    var comp = project.items.addComp(name, width, height, pixelAspect, duration, frameRate);
    if (folder && !kivIsRootFolder(folder)) { comp.parentFolder = folder; }
    if (args.open === true) { comp.openInViewer(); }
    var expected = { id: comp.id, name: name, width: width, height: height, pixelAspect: pixelAspect, duration: duration, frameRate: frameRate };
    var actual = kivCompSettings(kivResolveComp({ id: comp.id }));
    expected.pixelAspect = kivAspectAsRead(pixelAspect, actual.pixelAspect);
    return new KivChange('Created composition ' + name + '.', { comp: actual }, kivEvidence('get_comp', expected, actual));
}

function kivDeleteComposition(args) {
    var comp = kivFindComp(args, false);
    var deleted = { id: comp.id, name: comp.name };
    var usedIn = [];
    var comps = kivComps();
    for (var c = 0; c < comps.length; c++) {
        for (var l = 1; l <= comps[c].numLayers; l++) {
            if (comps[c].layer(l).source === comp) { usedIn.push({ comp: comps[c].name, layer: comps[c].layer(l).name }); }
        }
    }
    comp.remove();
    var still = [];
    var remaining = kivComps();
    for (var r = 0; r < remaining.length; r++) { if (remaining[r].id === deleted.id) { still.push(remaining[r].id); } }
    return new KivChange('Deleted composition ' + deleted.name + '.', { deleted: deleted, removedLayers: usedIn },
        kivEvidence('find', { exists: false }, { exists: still.length > 0 }));
}

/** @param {FootageItem} item */
function kivFootageEntry(item) {
    return { id: item.id, name: item.name, path: item.file ? item.file.fsName : null, folder: kivIsRootFolder(item.parentFolder) ? 'Root' : item.parentFolder.name };
}

// Whether a path names its file from the root: "/…", "~/…", a drive ("C:\…", "C:/…") or a share ("\\server\…").
function kivIsAbsolutePath(path) {
    return typeof path === 'string' && /^(\/|~\/|~$|[A-Za-z]:[\\\/]|\\\\)/.test(path);
}

function kivExistingFile(path) {
    if (!kivIsAbsolutePath(path)) {
        kivFail('INVALID_ARGUMENT', kivStringify(path) + ' is not an absolute path.', 'Pass the file\'s absolute path, for example one inside the project folder.');
    }
    var file = new File(path);
    if (!file.exists) { kivFail('ASSET_FILE_NOT_FOUND', path + ' does not exist.', 'Use an absolute path of an existing file; file tools give paths relative to the project folder.'); }
    return file;
}

function kivImportAsset(args) {
    var project = kivProject();
    var file = kivExistingFile(args.path);
    var folder = args.folder === undefined ? null : kivResolveFolder(args.folder);
    var comp = args.addToComp === undefined ? null : kivResolveComp(args.addToComp);
    var item;
    try { item = /** @type {FootageItem} */ (project.importFile(new ImportOptions(file))); } catch (error) {
        kivFail('ASSET_IMPORT_UNSUPPORTED', 'After Effects could not import ' + file.name + ': ' + String(error.message || error), 'Convert the file to PNG, JPEG, MOV, MP4 or WAV and import again.');
    }
    if (typeof args.name === 'string' && args.name !== '') { item.name = args.name; }
    if (folder && !kivIsRootFolder(folder)) { item.parentFolder = folder; }
    var data = { item: kivFootageEntry(item) };
    var expected = { path: file.fsName, name: item.name };
    if (comp) {
        var layer = comp.layers.add(item);
        data.layer = { id: layer.id, index: layer.index, name: layer.name, comp: { id: comp.id, name: comp.name } };
        expected.layerSource = item.id;
    }
    var fresh = kivResolveItem({ id: item.id }, 'footage');
    var actual = { path: fresh.file ? fresh.file.fsName : null, name: fresh.name };
    if (comp) {
        var placed = kivFindLayer(kivResolveComp({ id: comp.id }), { id: data.layer.id });
        actual.layerSource = placed && placed.source ? placed.source.id : null;
    }
    return new KivChange('Imported ' + item.name + '.', data, kivEvidence('find_project_item', expected, actual));
}

var KIV_GENERATED_FOLDER = 'Kiv Generated';

// A generated file imported into the project's "Kiv Generated" folder (made when missing).
function kivImportGeneratedAsset(args) {
    kivExistingFile(args.path);
    if (args.addToComp !== undefined) { kivResolveComp(args.addToComp); }
    var items = kivItems(kivProject());
    var folder = null;
    for (var i = 0; i < items.length; i++) {
        if (items[i] instanceof FolderItem && items[i].name === KIV_GENERATED_FOLDER && kivIsRootFolder(items[i].parentFolder)) { folder = items[i]; }
    }
    if (!folder) { folder = kivProject().items.addFolder(KIV_GENERATED_FOLDER); }
    return kivImportAsset({ path: args.path, name: args.name, addToComp: args.addToComp, folder: { id: folder.id } });
}

function kivReplaceFootage(args) {
    var item = kivResolveItem(args.item, 'footage');
    var file = kivExistingFile(args.path);
    var before = kivFootageEntry(item);
    try { item.replace(file); } catch (error) {
        kivFail('ASSET_IMPORT_UNSUPPORTED', 'After Effects could not use ' + file.name + ': ' + String(error.message || error), 'Use a file of a format After Effects imports.');
    }
    var fresh = kivResolveItem({ id: before.id }, 'footage');
    return new KivChange('Replaced the footage of ' + before.name + '.', { before: before, item: kivFootageEntry(fresh) },
        kivEvidence('find_project_item', { path: file.fsName }, { path: fresh.file ? fresh.file.fsName : null }));
}

/** @param {Item} item */
function kivFolderPlace(item) {
    return kivIsRootFolder(item.parentFolder) ? 'Root' : item.parentFolder.name;
}

// create, rename, move (items into the folder) or delete (an empty folder).
function kivManageFolder(args) {
    var project = kivProject();
    var action = args.action;
    if (action === 'create') {
        if (typeof args.name !== 'string' || args.name === '') { kivFail('INVALID_ARGUMENT', 'A new folder needs a name.', 'Pass name.'); }
        var parent = kivResolveFolder(args.parent);
        var created = project.items.addFolder(args.name);
        if (!kivIsRootFolder(parent)) { created.parentFolder = parent; }
        var made = kivResolveItem({ id: created.id }, 'folder');
        return new KivChange('Created folder ' + args.name + '.', { folder: { id: made.id, name: made.name, parent: kivFolderPlace(made) } },
            kivEvidence('get_project_tree', { name: args.name, parent: kivIsRootFolder(parent) ? 'Root' : parent.name }, { name: made.name, parent: kivFolderPlace(made) }));
    }
    var folder = kivResolveFolder(args.folder);
    if (kivIsRootFolder(folder)) { kivFail('INVALID_ARGUMENT', 'The root folder can not be ' + action + 'd.', 'Name a folder inside the project.'); }
    if (action === 'rename') {
        if (typeof args.name !== 'string' || args.name === '') { kivFail('INVALID_ARGUMENT', 'Renaming needs the new name.', 'Pass name.'); }
        folder.name = args.name;
        var renamed = kivResolveItem({ id: folder.id }, 'folder');
        return new KivChange('Renamed the folder to ' + args.name + '.', { folder: { id: renamed.id, name: renamed.name } },
            kivEvidence('get_project_tree', { name: args.name }, { name: renamed.name }));
    }
    if (action === 'move') {
        if (!kivIsArray(args.items) || args.items.length === 0) { kivFail('INVALID_ARGUMENT', 'Moving needs items.', 'Pass items as a list of {id} or {name}.'); }
        var moving = [];
        for (var i = 0; i < args.items.length; i++) { moving.push(kivResolveItem(args.items[i])); }
        var expected = [];
        var actual = [];
        for (var m = 0; m < moving.length; m++) {
            moving[m].parentFolder = folder;
            expected.push({ id: moving[m].id, folder: folder.name });
        }
        for (var a = 0; a < moving.length; a++) { actual.push({ id: moving[a].id, folder: kivFolderPlace(kivResolveItem({ id: moving[a].id })) }); }
        return new KivChange('Moved ' + moving.length + ' items into ' + folder.name + '.', { folder: { id: folder.id, name: folder.name }, moved: actual },
            kivEvidence('get_project_tree', expected, actual));
    }
    if (action === 'delete') {
        if (folder.numItems > 0) {
            kivFail('INVALID_ARGUMENT', 'Folder ' + folder.name + ' holds ' + folder.numItems + ' items.', 'Move its items out first (manage_folder move), then delete it.');
        }
        var id = folder.id;
        var name = folder.name;
        folder.remove();
        var left = kivFindProjectItem({ item: { id: id }, type: 'folder' });
        return new KivChange('Deleted folder ' + name + '.', { deleted: { id: id } }, kivEvidence('get_project_tree', { exists: false }, { exists: left.existed }));
    }
    kivFail('INVALID_ARGUMENT', 'Unknown folder action ' + kivStringify(action) + '.', 'Use create, rename, move or delete.');
    return null;
}

// Effects and fonts After Effects has installed, optionally filtered by a text.
function kivListInstalled(args) {
    var kind = args.kind || 'all';
    var query = typeof args.query === 'string' ? args.query : '';
    var data = {};
    if (kind === 'all' || kind === 'effects') {
        data.effects = [];
        for (var e = 0; e < app.effects.length; e++) {
            var effect = app.effects[e];
            if (query === '' || kivNameMatches(effect.displayName, query, 'contains') || kivNameMatches(effect.matchName, query, 'contains')) {
                data.effects.push({ displayName: effect.displayName, matchName: effect.matchName, category: effect.category });
            }
        }
        // Parameters for a list short enough to apply each effect once; a longer one asks for a query.
        if (kind === 'effects' && data.effects.length <= KIV_EFFECT_PARAMETER_LIMIT) {
            var wanted = [];
            for (var w = 0; w < data.effects.length; w++) { wanted.push(data.effects[w].matchName); }
            var parameters = kivEffectParameters(wanted);
            for (var d = 0; d < data.effects.length; d++) { data.effects[d].params = parameters[data.effects[d].matchName]; }
        } else if (kind === 'effects') {
            data.paramsOmitted = 'Parameters are listed for ' + KIV_EFFECT_PARAMETER_LIMIT + ' effects or fewer; pass a query that matches fewer.';
        }
    }
    if (kind === 'all' || kind === 'fonts') {
        data.fonts = [];
        var families = app.fonts && app.fonts.allFonts ? app.fonts.allFonts : [];
        for (var f = 0; f < families.length; f++) {
            for (var s = 0; s < families[f].length; s++) {
                var font = families[f][s];
                if (query === '' || kivNameMatches(font.familyName, query, 'contains') || kivNameMatches(font.postScriptName, query, 'contains')) {
                    data.fonts.push({ family: font.familyName, style: font.styleName, postScriptName: font.postScriptName });
                }
            }
        }
    }
    return data;
}

kivRegister({
    find: kivFind,
    list_installed: kivListInstalled,
    create_composition: kivCreateComposition,
    delete_composition: kivDeleteComposition,
    import_asset: kivImportAsset,
    import_generated_asset: kivImportGeneratedAsset,
    replace_footage: kivReplaceFootage,
    manage_folder: kivManageFolder
}, ['create_composition', 'delete_composition', 'import_asset', 'import_generated_asset', 'replace_footage', 'manage_folder']);
