// batch_ops: operations of the other tools run one after another in the call's single undo
// group. A batch naming a tool it can not run is refused whole before anything runs; otherwise
// the first failure stops the batch: the operations after it are not run, the ones before it
// stay applied.

var KIV_BATCH_LIMIT = 500;
var KIV_NOT_BATCHABLE = { batch_ops: true, execute_raw_jsx: true, save_project: true, open_project: true, reduce_project: true,
    project_checkpoint: true, save_frames: true, kiv_reference_snapshot: true, kiv_reference_layers: true, kiv_reference_resolve: true };

function kivBatchOps(args) {
    var ops = args.ops;
    if (!kivIsArray(ops) || ops.length === 0 || ops.length > KIV_BATCH_LIMIT) {
        kivFail('INVALID_TOOL_ARGUMENTS', 'ops must be a list of 1 to ' + KIV_BATCH_LIMIT + ' operations.', 'Pass ops as [{"tool": "set_property", "args": {…}}, …].');
    }
    for (var n = 0; n < ops.length; n++) {
        var named = ops[n] && typeof ops[n].tool === 'string' ? ops[n].tool : null;
        if (named === null || !KIV_TOOLS[named] || KIV_NOT_BATCHABLE[named] === true) {
            kivFail('INVALID_TOOL_ARGUMENTS', 'Operation ' + (n + 1) + ' of ' + ops.length + ' names ' + kivStringify(named) + ', which batch_ops can not run. Nothing was run.',
                'Use the structured After Effects tools inside batch_ops.');
        }
    }
    var results = [];
    var failure = null;
    var applied = 0;
    var verified = 0;
    for (var i = 0; i < ops.length; i++) {
        var op = ops[i] || {};
        var tool = typeof op.tool === 'string' ? op.tool : 'op';
        if (failure !== null) {
            results.push({ index: i, tool: tool, ok: false, notRun: true });
            continue;
        }
        try {
            var envelope = kivRunTool(tool, op.args);
            var result = { index: i, tool: tool, ok: true, summary: envelope.summary, data: envelope.data };
            if (envelope.warnings) { result.warnings = envelope.warnings; }
            if (envelope.evidence) {
                result.verification = envelope.evidence;
                verified++;
            }
            results.push(result);
            applied++;
        } catch (error) {
            var failed = kivErrorEnvelope(tool, error);
            var entry = { index: i, tool: tool, ok: false, error: failed.error };
            if (failed.evidence) { entry.verification = failed.evidence; }
            results.push(entry);
            failure = { index: i, tool: tool, error: failed.error };
        }
    }
    var data = { ops: results, applied: applied, failed: failure === null ? 0 : 1, notRun: ops.length - applied - (failure === null ? 0 : 1) };
    if (failure !== null) {
        var stopped = new KivToolError(failure.error.code, 'Operation ' + (failure.index + 1) + ' of ' + ops.length + ' (' + failure.tool + ') failed: ' + failure.error.message +
            ' Applied before it: ' + applied + '; not run: ' + data.notRun + '.', failure.error.hint, failure.error.classification);
        stopped.data = data;
        throw stopped;
    }
    var changes = 0;
    for (var c = 0; c < results.length; c++) { if (kivChangesProject(results[c].tool, ops[c].args || {})) { changes++; } }
    return new KivChange('Ran ' + ops.length + ' operations.', data, kivEvidence('batch_ops', { verifiedChanges: changes }, { verifiedChanges: verified }));
}

kivRegister({
    batch_ops: kivBatchOps
}, ['batch_ops']);
