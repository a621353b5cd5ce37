// The panel's host scripts loaded where ExtendScript would run them: a context with After
// Effects' globals over a fixture project and without a JSON object. host.jsx loads the
// files of its `host` folder itself through `$.evalFile`, as in After Effects.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import * as model from './ae_model.js';

const GLOBALS = ['File', 'Folder', 'CompItem', 'FootageItem', 'FolderItem', 'SolidSource', 'Layer', 'AVLayer', 'ImportOptions', 'TextDocument', 'Shape',
  'MarkerValue', 'KeyframeEase', 'PropertyType', 'PropertyValueType', 'KeyframeInterpolationType', 'BlendingMode', 'TrackMatteType', 'ParagraphJustification'];

// A context with After Effects' globals over a fixture, where `runFile` runs a script as
// ExtendScript would (its `$.fileName` set, no JSON object).
export const createHostContext = ({ fixture, noProject = false, scriptError = false, record = () => {}, baseDir = process.cwd() }) => {
  const app = model.createApp({ fixture, noProject, scriptError, record });
  const globals = { app };
  for (const name of GLOBALS) globals[name] = model[name];
  const context = vm.createContext(globals);
  const runFile = (file) => {
    const previous = dollar.fileName;
    dollar.fileName = file;
    try {
      return vm.runInContext(fs.readFileSync(file, 'utf8'), context, { filename: path.relative(baseDir, file) });
    } finally {
      dollar.fileName = previous;
    }
  };
  const dollar = { fileName: '', evalFile: (file) => runFile(file instanceof model.File ? file.fsName : path.resolve(String(file))), writeln: () => {} };
  context.$ = dollar;
  vm.runInContext('delete globalThis.JSON;', context);
  return { app, context, runFile };
};

export const loadHost = ({ panelDir, fixture, noProject = false, scriptError = false, record = () => {} }) => {
  const { app, context, runFile } = createHostContext({ fixture, noProject, scriptError, record, baseDir: panelDir });
  runFile(path.join(panelDir, 'host.jsx'));

  // CEP's evalScript: the script's value as text, "EvalScript error." when it throws.
  const evalHostScript = (script) => {
    const dispatched = /^kivDispatch\((".*")\)$/s.exec(script);
    if (dispatched) {
      const job = JSON.parse(JSON.parse(dispatched[1]));
      record({ event: 'dispatch', tool: job.tool, jobId: job.jobId, args: job.args, runId: job.runId ?? null });
    } else {
      record({ event: 'eval', script });
    }
    try {
      const value = vm.runInContext(script, context);
      return value === undefined ? 'undefined' : String(value);
    } catch (error) {
      record({ event: 'eval.error', message: String(error?.message ?? error) });
      return 'EvalScript error.';
    }
  };
  return { app, evalHostScript };
};
