// The desktop program as the smoke test runs it: after each page load the page reports,
// through its own bridge and the page-log command, which window it is, the mode its
// mounted root shows and the language the page applied. Once the Quick window has
// reported, it asks the main window (over the bus) to close itself like a user would, and
// the main window reports the close request its page receives.
#include "context/page_assets.hpp"
#include "shell/gtk/desktop_app.hpp"

int main(int argc, char** argv) {
  kiv::gtk::DesktopOptions options;
  options.page_loaded_script = [](const std::string& label) {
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
  log({ mode: root.dataset.kivMode, lang: document.documentElement.lang });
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
    post('plugin:event|emit', { event: 'kiv-smoke-close', payload: null });
  }
})();
)JS";
  };
  return kiv::gtk::run_desktop(argc, argv, kiv::embedded_page_assets(), options);
}
