/*
 * Gives Skill tests a working application without the desktop around it. The constructor prepares
 * the folders, the files state and the commands; a test then writes Skill folders with shipped()
 * or installed() and sends a command through call(), which goes through the registry to the same
 * application.
 */
#pragma once

// An application with a temporary home: the shipped Skills under <resources>/KivSkills,
// the per-user tree and skill-state.json below the home, and the Skill commands run to
// their answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/app_handle.hpp"
#include "app/command_registry.hpp"
#include "files/app_services.hpp"
#include "skills/skill_commands.hpp"
#include "skills/skill_state.hpp"
#include "support/command_call.hpp"
#include "support/run_to_completion.hpp"
#include "support/temp_home.hpp"

namespace kiv::testing {

class KivSkills : public ::testing::Test {
 protected:
  KivSkills() {
    std::filesystem::create_directories(resources() / "KivSkills");
    // Throws because the fatal gtest assertions cannot be used in a constructor.
    if (auto started = init_kiv_files_state(app_); !started) throw std::runtime_error(started.error());
    register_skill_commands(registry_);
  }

  std::filesystem::path resources() const { return home_.root() / "resources"; }
  std::filesystem::path user_root() const { return *kiv_user_skills_dir(app_); }
  std::filesystem::path state_file() const { return *skill_state_path(); }


 public:
  // Creates the parent folders first, since a file stream does not create them, and writes in
  // binary so that the bytes stay as given.
  static std::filesystem::path write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // A Skill folder holding the SKILL.md text.
  static std::filesystem::path write_skill(const std::filesystem::path& folder, const std::string& text) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "SKILL.md", std::ios::binary) << text;
    return folder;
  }

 protected:
  std::filesystem::path shipped(const std::string& name, const std::string& text) {
    return write_skill(resources() / "KivSkills" / name, text);
  }
  std::filesystem::path installed(const std::string& name, const std::string& text) {
    return write_skill(user_root() / name, text);
  }

  // Drives the application's own io_context until the task is done, so a test gets the answer of a
  // coroutine without awaiting it.
  template <class T>
  T run(asio::awaitable<T> task) {
    return run_to_completion(app_.io_context(), std::move(task));
  }

  CommandResult call(const std::string& name, const Json& args) {
    return call_command_body(app_, registry_, name, args);
  }

  // Must stay ahead of app_, whose initialiser calls resources() and so reads home_; in reverse
  // order, the home also outlives the application.
  ScopedTempHome home_;
  AppHandle app_{resources(), nullptr, 2};
  CommandRegistry registry_;
};

}  // namespace kiv::testing
