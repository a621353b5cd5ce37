#pragma once

#include "context/embedded_assets.hpp"

namespace kiv {

// The page built from web/, compiled into the programs (library kiv_page_assets).
const EmbeddedPageAssets& embedded_page_assets();

}  // namespace kiv
