#include "shell/gtk/desktop_app.hpp"

#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>

#include "app/windows.hpp"
#include "shell/gtk/app_menu_gtk.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/link_scheme.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/save_file_dialog_gtk.hpp"
#include "shell/gtk/single_instance.hpp"

namespace kiv::gtk {
namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
  std::cerr << message << std::endl;
  std::exit(1);
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
ApplicationContext build_context(const EmbeddedPageAssets& assets) {
  struct Job {
    const EmbeddedPageAssets* assets;
    std::optional<ApplicationContext> context;
  } job{&assets, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackSize);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        try {
          job->context = generate_context(*job->assets);
        } catch (const std::exception& error) {
          std::cerr << "Kiv: creating the generated context failed: " << error.what() << std::endl;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(created));
  pthread_join(thread, nullptr);
  if (!job.context) std::exit(101);
  return std::move(*job.context);
}

volatile std::sig_atomic_t early_stop_signal = 0;

void remember_stop_signal(int signal) { early_stop_signal = signal; }

std::filesystem::path executable_path() {
  char buffer[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  return length > 0 ? std::filesystem::path(buffer) : std::filesystem::path();
}

}  // namespace

int run_desktop(int argc, char** argv, const EmbeddedPageAssets& assets, DesktopOptions options) {
  // Until the event loop takes SIGTERM and SIGINT, a stop signal is only remembered, and
  // acted on once it does. Blocking them would not do: the web engine's libraries start a
  // thread of their own before main, which would take the signal's default action.
  struct sigaction remember {};
  remember.sa_handler = remember_stop_signal;
  sigemptyset(&remember.sa_mask);
  sigaction(SIGTERM, &remember, nullptr);
  sigaction(SIGINT, &remember, nullptr);
  const std::vector<std::string> arguments(argv, argv + argc);
  const ApplicationContext context = build_context(assets);

  // A second start hands its arguments to the running program and ends.
  SingleInstance instance;
  const auto first = SingleInstance::acquire(context.identifier, arguments, instance);
  if (!first) fatal("error while building Kiv desktop app: " + first.error());
  if (!*first) return 0;

  if (!gtk_init_check(&argc, &argv)) fatal("error while building Kiv desktop app: cannot open a display");
  const auto executable = executable_path();
  // Uniqueness is the single-instance socket's; the application object carries the menu.
  GtkApplication* gtk_app = gtk_application_new(context.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
  auto shell = std::make_shared<GtkShell>(context, gtk_app);
  shell->set_page_loaded_script(std::move(options.page_loaded_script));
  Application app(executable.parent_path(), shell, all_startup_steps());
  shell->attach(app);
  app.handle().manage<SaveFileDialog>(std::make_shared<GtkSaveFileDialog>(gtk_app));
  app.handle().manage(std::make_shared<UpdaterSettings>(updater_settings(context, executable)));

  instance.listen([&app](std::vector<std::string> args, std::string) { handle_second_instance(app.handle(), args); });
  g_unix_signal_add(SIGTERM, [](gpointer data) -> gboolean {
    static_cast<GtkShell*>(data)->quit(false);
    return G_SOURCE_REMOVE;
  }, shell.get());
  g_unix_signal_add(SIGINT, [](gpointer data) -> gboolean {
    static_cast<GtkShell*>(data)->quit(false);
    return G_SOURCE_REMOVE;
  }, shell.get());
  // The event loop's handlers replaced ours: hand them a signal that came before.
  if (early_stop_signal != 0) raise(early_stop_signal);

  struct Start {
    GtkShell* shell;
    Application* app;
    DeepLinkService links;
  } start{shell.get(), &app, {}};
  start.links.register_scheme = [&executable] { return register_link_scheme(executable); };
  start.links.startup_links = [&arguments]() -> std::expected<std::vector<std::string>, std::string> {
    return kiv_links_in(arguments);
  };
  g_signal_connect(gtk_app, "startup", G_CALLBACK(+[](GApplication* gapp, gpointer data) {
                     install_app_menu(GTK_APPLICATION(gapp), static_cast<Start*>(data)->app->handle());
                   }),
                   &start);
  g_signal_connect(gtk_app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* start = static_cast<Start*>(data);
                     // The configured main window exists before the setup hook runs.
                     start->shell->create_main_window();
                     if (auto ready = start->app->setup(start->links); !ready) {
                       fatal("Failed to setup app: error encountered during setup hook: " + ready.error());
                     }
                   }),
                   &start);
  g_application_run(G_APPLICATION(gtk_app), 0, nullptr);

  // The exit path: release workers waiting on the main thread, stop the core, close windows.
  close_main_thread_calls();
  app.shutdown();
  shell->destroy_windows();
  g_object_unref(gtk_app);
  if (shell->restart_requested()) {
    execv(executable.c_str(), argv);
    fatal(std::string("Kiv: restart failed: ") + std::strerror(errno));
  }
  return 0;
}

}  // namespace kiv::gtk
