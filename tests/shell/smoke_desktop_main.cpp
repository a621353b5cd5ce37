// The desktop program as the smoke test runs it: after each page load the page fetches
// every script file of the page through the desktop scheme (the parts that load on first
// use among them) and reports, through its own bridge and the page-log command, which
// window it is, the mode its mounted root shows, the language the page applied, whether
// every script arrived and the backend its address names. Once the Quick window has reported, it asks the main window (over
// the bus) to close itself like a user would, and the main window reports the close
// request its page receives.
#include <string>

#include "context/page_assets.hpp"
#include "shell/gtk/desktop_app.hpp"

namespace {

// The page's script files as a JavaScript array of addresses relative to the page.
std::string page_scripts() {
  std::string list = "[";
  for (const auto& file : kiv::embedded_page_assets().files()) {
    if (!file.key.starts_with("/assets/") || !file.key.ends_with(".js")) continue;
    if (list.size() > 1) list += ',';
    list += "'.";
    list += file.key;
    list += '\'';
  }
  return list + "]";
}

}  // namespace

int main(int argc, char** argv) {
  kiv::gtk::DesktopOptions options;
  options.page_loaded_script = [scripts = page_scripts()](const std::string& label) {
    return R"JS(
(function report() {
  const root = document.querySelector('[data-kiv-mode]');
  if (!root) { setTimeout(report, 50); return; }
  const label = ')JS" + label + R"JS(';
  let next = 1000000;
  // The smoke's own calls settle through the bridge like the page's; their answers are
  // caught here so the close request reaches the page only once its report is written.
  const waiting = new Map();
  const settle = window.__kivBridge.settle;
  window.__kivBridge.settle = function (id, ok, value) {
    const done = waiting.get(id);
    if (done) { waiting.delete(id); done(); return; }
    return settle.call(this, id, ok, value);
  };
  const post = (cmd, args) => new Promise((resolve) => {
    const id = next++;
    waiting.set(id, resolve);
    window.webkit.messageHandlers.kiv.postMessage(JSON.stringify({ id, cmd, args }));
  });
  const log = (fields) => post('perf_log_turn', { line: 'KIV_PERF_TURN ' + JSON.stringify({ window: label, ...fields }) });
  const reported = Promise.all()JS" + scripts + R"JS(.map((script) => import(script)))
    .then(() => 'arrived', (error) => 'failed: ' + error)
    .then((scripts) => log({ mode: root.dataset.kivMode, lang: document.documentElement.lang, scripts,
      backend: new URLSearchParams(location.search).get('backend') }));
  if (label === 'main') {
    const deliver = window.__kivBridge.event;
    window.__kivBridge.event = function (name, payload, source) {
      if (name === 'kiv-smoke-close') post('plugin:window|close', {});
      if (name === 'kiv://close-requested') {
        // The page destroys the window at once, which can end the program before a report
        // still on its way is written.
        log({ closeRequested: true }).then(() => deliver.call(this, name, payload, source));
        return;
      }
      return deliver.call(this, name, payload, source);
    };
  } else {
    reported.then(() => post('plugin:event|emit', { event: 'kiv-smoke-close', payload: null }));
  }
})();
)JS";
  };
  return kiv::gtk::run_desktop(argc, argv, kiv::embedded_page_assets(), options);
}
