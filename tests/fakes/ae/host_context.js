// host.jsx loaded where ExtendScript would run it: a context with After Effects' globals
// over a fixture project and without a JSON object.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { File, Folder, CompItem, FootageItem, FolderItem, SolidSource, PropertyType, createApp } from './ae_model.js';

export const loadHost = ({ panelDir, fixture, noProject = false, scriptError = false, record = () => {} }) => {
  const app = createApp({ fixture, noProject, scriptError, record });
  const context = vm.createContext({ app, File, Folder, CompItem, FootageItem, FolderItem, SolidSource, PropertyType });
  vm.runInContext('delete globalThis.JSON;', context);
  vm.runInContext(fs.readFileSync(path.join(panelDir, 'host.jsx'), 'utf8'), context, { filename: 'host.jsx' });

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
