/*
 * Starts the GTK desktop program with the embedded page assets.
 */
#include "context/page_assets.hpp"
#include "shell/gtk/desktop_app.hpp"

int main(int argc, char** argv) { return kiv::gtk::run_desktop(argc, argv, kiv::embedded_page_assets()); }
