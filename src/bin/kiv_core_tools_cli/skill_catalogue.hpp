#pragma once

#include <vector>

#include "file_system.hpp"
#include "skill_record.hpp"

namespace kiv::tools_cli {

// Every skill under the roots, root by root in list order and within a root in
// listing order. Records of the first root are "bundled", the others
// "installed". Folders that cannot be used are passed over in silence.
std::vector<SkillRecord> parse_skill_markdown(const std::vector<fs::path>& roots);

}  // namespace kiv::tools_cli
