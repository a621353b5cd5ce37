/*
 * Starts the development host with the embedded page assets.
 */
#include "context/page_assets.hpp"
#include "shell/devhost/dev_host.hpp"

int main(int argc, char** argv) { return kiv::run_dev_host(argc, argv, kiv::embedded_page_assets()); }
