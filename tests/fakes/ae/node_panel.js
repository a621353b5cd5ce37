// The shipped panel (CSInterface.js and main.js) run in a Node context, with CEP's native
// object and cep.fs standing in; scripts go to the emulated host. `control()` is read
// again while the panel polls: {"paused": true} holds its next poll, {"evalDelayMs": n}
// delays each script's answer. `stop()` leaves the panel waiting for good, so nothing of it
// keeps the process alive.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import vm from 'node:vm';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The part of fetch the panel uses (method, headers, a text body; status, json and text of
// the answer) over node:http with kept-alive connections. CEP's browser engine answers a
// loopback request in a fraction of what Node's own fetch spends on one, so the emulated
// panel would otherwise add time to every job that After Effects' panel does not.
const keptAlive = new http.Agent({ keepAlive: true });
const loopbackFetch = (url, { method = 'GET', headers = {}, body } = {}) =>
  new Promise((resolve, reject) => {
    const sent = body === undefined ? { ...headers } : { ...headers, 'Content-Length': Buffer.byteLength(body) };
    const request = http.request(url, { method, headers: sent, agent: keptAlive }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('error', reject);
      response.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        resolve({ status: response.statusCode, ok: response.statusCode >= 200 && response.statusCode < 300,
          text: async () => text, json: async () => JSON.parse(text) });
      });
    });
    request.on('error', reject);
    request.end(body);
  });

export const runPanelInNode = ({ panelDir, userData, evalHostScript, aeVersion, control = () => ({}) }) => {
  const cepNative = {
    evalScript(script, callback) {
      const answer = evalHostScript(script);
      // CEP answers on a later turn; without a delay asked for, the next turn rather than
      // a timer, whose shortest wait is a millisecond.
      const delayMs = control().evalDelayMs ?? 0;
      if (delayMs > 0) setTimeout(() => callback(answer), delayMs);
      else setImmediate(() => callback(answer));
    },
    getSystemPath(kind) {
      return kind === 'userData' ? 'file://' + userData : 'file://' + path.resolve(panelDir);
    },
    getHostEnvironment() {
      return JSON.stringify({ appName: 'AEFT', appVersion: aeVersion });
    },
  };
  const cepFs = {
    NO_ERROR: 0,
    ERR_NOT_FOUND: 3,
    readFile(file) {
      try {
        return { err: 0, data: fs.readFileSync(file, 'utf8') };
      } catch {
        return { err: 3, data: '' };
      }
    },
  };
  let stopped = false;
  let helloAccepted;
  const connected = new Promise((resolve) => {
    helloAccepted = resolve;
  });
  // While paused, the panel's request for its next job waits here before it is sent; a
  // report that asks for the next job goes without that request, so the panel polls next.
  const panelFetch = async (url, init) => {
    if (stopped) return new Promise(() => {});
    if (String(url).endsWith('/v1/next')) {
      while (control().paused === true) await sleep(50);
    }
    if (String(url).endsWith('/v1/result') && control().paused === true) {
      const { next, ...report } = JSON.parse(init.body);
      init = { ...init, body: JSON.stringify(report) };
    }
    const response = await loopbackFetch(url, init);
    if (String(url).endsWith('/v1/hello') && response.status === 200) helloAccepted();
    return response;
  };
  const panelTimeout = (callback, ms) => (stopped ? 0 : setTimeout(callback, ms));
  const panel = vm.createContext({ console, setTimeout: panelTimeout, clearTimeout, fetch: panelFetch, URL });
  vm.runInContext('var window = globalThis;', panel);
  panel.__adobe_cep__ = cepNative;
  panel.cep = { fs: cepFs };
  for (const file of ['lib/CSInterface.js', 'main.js']) {
    vm.runInContext(fs.readFileSync(path.join(panelDir, file), 'utf8'), panel, { filename: file });
  }
  return {
    // Settles once the runtime has accepted the panel's hello: the panel is connected.
    connected,
    stop() {
      stopped = true;
    },
  };
};
