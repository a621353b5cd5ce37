const CEP_BRIDGE_VERSION = "1.0.0";
// The Kiv panel: finds the Kiv Runtime through runtime-bridge.json in the bridge folder,
// takes its jobs one at a time, runs each in After Effects through host.jsx and reports
// the envelope back. It also shows the Dock buttons of the bridge folder's dock.json.
const BRIDGE_PROTOCOL = "kiv-bridge/1";
const RETRY_MS = 500;
const DOCK_REFRESH_MS = 2000;

(function () {
  const cs = new CSInterface();
  const bridgeFolder = cs.getSystemPath(SystemPath.USER_DATA) + "/Kiv/Dorvane_Bridge";
  const hasPage = typeof document !== "undefined";
  let bridge = null;
  let connected = false;
  let dockText = null;

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  function readText(path) {
    const read = window.cep.fs.readFile(path);
    return read.err === 0 ? read.data : null;
  }

  function loadBridge() {
    const text = readText(bridgeFolder + "/runtime-bridge.json");
    bridge = null;
    if (text === null) return null;
    try {
      const record = JSON.parse(text);
      if (record.protocol === BRIDGE_PROTOCOL && Number.isInteger(record.port) && typeof record.token === "string") bridge = record;
    } catch (error) {
      // A record being replaced reads as missing; the next attempt reads it again.
    }
    return bridge;
  }

  function setConnected(value) {
    connected = value;
    if (!hasPage) return;
    const status = document.getElementById("status");
    status.textContent = value ? "connected" : "not connected";
    status.className = value ? "connected" : "";
  }

  class Refused extends Error {}

  async function call(method, path, body) {
    const response = await fetch("http://127.0.0.1:" + bridge.port + path, {
      method,
      headers: { Authorization: "Bearer " + bridge.token, "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (response.status === 401 || response.status === 403) throw new Refused("refused with " + response.status);
    return response;
  }

  // A JSON text as a script string literal; U+2028 and U+2029 end lines in older engines.
  function scriptLiteral(text) {
    return JSON.stringify(text).replace(/\u2028/g, "\\u2028").replace(/\u2029/g, "\\u2029");
  }

  function evalScript(script) {
    return new Promise((resolve) => cs.evalScript(script, resolve));
  }

  // The job an answer of the bridge hands over, if any: a poll's, or a report's when the
  // report asked for the next job (no content and refusals hand over none).
  async function handedJob(response) {
    if (response.status !== 200) return null;
    const job = await response.json();
    return job && typeof job.jobId === "string" ? job : null;
  }

  // Runs the job and reports its envelope, asking for the next job in the same request.
  async function runJob(job) {
    const text = await evalScript("kivDispatch(" + scriptLiteral(JSON.stringify(job)) + ")");
    let envelope;
    try {
      envelope = JSON.parse(text);
    } catch (error) {
      const message = "After Effects could not run the job: " + String(text);
      envelope = { ok: false, toolName: job.tool, summary: message,
        error: { code: "AE_SCRIPT_ERROR", message, hint: "Read the current After Effects state before retrying.", classification: "unknown_outcome" } };
    }
    return call("POST", "/v1/result", { jobId: job.jobId, envelope, next: true });
  }

  // After Effects' own version text (app.version, such as "24.3x12"); CEP's host version
  // when the host script does not answer.
  async function aeVersion() {
    const text = await evalScript("app.version");
    return typeof text === "string" && /^[0-9]/.test(text) ? text : String(cs.getHostEnvironment().appVersion);
  }

  async function hello() {
    const response = await call("POST", "/v1/hello", { panelVersion: CEP_BRIDGE_VERSION, protocol: BRIDGE_PROTOCOL, aeVersion: await aeVersion() });
    if (response.status !== 200) throw new Refused("hello answered " + response.status);
  }

  async function pollLoop() {
    for (;;) {
      if (!bridge && !loadBridge()) {
        setConnected(false);
        await sleep(RETRY_MS);
        continue;
      }
      try {
        if (!connected) {
          await hello();
          setConnected(true);
        }
        let job = await handedJob(await call("GET", "/v1/next"));
        while (job) job = await handedJob(await runJob(job));
      } catch (error) {
        // Refused or unreachable: the runtime restarted or went away. Read the record again.
        setConnected(false);
        bridge = null;
        await sleep(RETRY_MS);
      }
    }
  }

  // Icons are shown as images only, so no Dock text ever becomes markup.
  function iconUrl(icon) {
    if (icon && icon.type === "svg") return "data:image/svg+xml;charset=utf-8," + encodeURIComponent(icon.svg);
    const text = icon && typeof icon.text === "string" ? icon.text : "";
    const escaped = text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><text x="8" y="12" font-size="11" text-anchor="middle" fill="#eee">' + escaped + "</text></svg>";
    return "data:image/svg+xml;charset=utf-8," + encodeURIComponent(svg);
  }

  function runAction(action) {
    if (!action || typeof action.code !== "string") return;
    if (action.type === "jsx") cs.evalScript(action.code);
    else if (action.type === "expression") cs.evalScript("kivApplyExpression(" + scriptLiteral(action.code) + ")");
  }

  function renderDock(dock) {
    const holder = document.getElementById("dock");
    while (holder.firstChild) holder.removeChild(holder.firstChild);
    const buttons = dock && Array.isArray(dock.buttons) ? dock.buttons : [];
    for (const entry of buttons) {
      const button = document.createElement("button");
      button.type = "button";
      button.dataset.dockId = String(entry.id);
      const image = document.createElement("img");
      image.alt = "";
      image.src = iconUrl(entry.icon);
      const label = document.createElement("span");
      label.textContent = String(entry.name);
      button.appendChild(image);
      button.appendChild(label);
      button.addEventListener("click", () => runAction(entry.action));
      holder.appendChild(button);
    }
  }

  // The Dock belongs to Kiv: the panel only reads it.
  async function dockLoop() {
    for (;;) {
      const text = readText(bridgeFolder + "/dock.json");
      if (text !== dockText) {
        dockText = text;
        let dock = null;
        try {
          dock = text === null ? null : JSON.parse(text);
        } catch (error) {
          dock = null;
        }
        renderDock(dock);
      }
      await sleep(DOCK_REFRESH_MS);
    }
  }

  pollLoop();
  if (hasPage) dockLoop();
})();
