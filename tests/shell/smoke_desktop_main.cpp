// The desktop program as the smoke test runs it: after each page load the page reports,
// through its own bridge and the page-log command, which window it is, the mode its
// mounted root shows and the language the page applied.
#include "context/page_assets.hpp"
#include "shell/gtk/desktop_app.hpp"

int main(int argc, char** argv) {
  kiv::gtk::DesktopOptions options;
  options.page_loaded_script = [](const std::string& label) {
    return R"JS(
(function report() {
  const root = document.querySelector('[data-kiv-mode]');
  if (!root) { setTimeout(report, 50); return; }
  const line = 'KIV_PERF_TURN ' + JSON.stringify({ window: ')JS" + label + R"JS(', mode: root.dataset.kivMode,
                                                   lang: document.documentElement.lang });
  window.webkit.messageHandlers.kiv.postMessage(JSON.stringify({ id: 1000000, cmd: 'perf_log_turn', args: { line } }));
})();
)JS";
  };
  return kiv::gtk::run_desktop(argc, argv, kiv::embedded_page_assets(), options);
}
