#pragma once

// A temporary home for plugin tests: its own .gitconfig whose hooks leave a marker when
// git runs any, a logging git wrapper first on PATH, a .kiv-files root, and helpers that
// lay out plugin folders and publish them as file:// bare repositories with real git.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "platform/fs_fixture.hpp"
#include "support/temp_home.hpp"

namespace kiv::testing {

class PluginHome : public ::testing::Test {
 protected:
  PluginHome() : home_dir_(std::filesystem::canonical(home_.root())), home_path_(home_dir_ / "home") {
    root_ = home_path_ / ".kiv-files";
    std::filesystem::create_directories(root_);
    const auto hooks = home_dir_ / "hooks";
    const auto templates = home_dir_ / "templates";
    for (const auto& dir : {hooks, templates / "hooks"}) {
      write(dir / "post-checkout", "#!/bin/sh\ntouch '" + marker().string() + "'\n");
      std::filesystem::permissions(dir / "post-checkout", std::filesystem::perms::owner_all);
    }
    write(home_path_ / ".gitconfig", "[user]\n\tname = Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n"
                                     "\ttemplateDir = " + templates.string() + "\n[core]\n\thooksPath = " +
                                         hooks.string() + "\n[advice]\n\tdetachedHead = false\n");
    const auto bin = home_dir_ / "bin";
    write(bin / "git", "#!/bin/sh\n{ printf '%s' \"GIT_TERMINAL_PROMPT=$GIT_TERMINAL_PROMPT\"; for a in \"$@\"; do printf ' %s' \"$a\"; done;"
                       " echo; } >> '" + git_log().string() + "'\nexec /usr/bin/git \"$@\"\n");
    std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    setenv("PATH", (bin.string() + ":" + saved_path_).c_str(), 1);
  }
  ~PluginHome() override { setenv("PATH", saved_path_.c_str(), 1); }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path plugins() const { return root_ / "plugins"; }
  std::filesystem::path marker() const { return home_dir_ / "hook-ran"; }
  std::filesystem::path git_log() const { return home_dir_ / "git.log"; }
  std::filesystem::path scratch(const std::string& name) const { return home_dir_ / "src" / name; }

  static void write(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  // A plugin folder with a manifest of that name (and extra manifest members).
  std::filesystem::path plugin_folder(const std::filesystem::path& dir, const std::string& name,
                                      const Json& extra = Json::object()) const {
    Json manifest = extra;
    manifest["name"] = name;
    write(dir / ".claude-plugin" / "plugin.json", manifest.dump());
    write(dir / "skills" / "draw" / "SKILL.md", "---\nname: Draw\ndescription: draws\n---\nbody\n");
    return dir;
  }

  // Runs real git (not the logging wrapper) in a folder; fails the test on error.
  static std::string run_git(const std::filesystem::path& dir, const std::string& args) {
    const std::string command = "cd '" + dir.string() + "' && /usr/bin/git " + args + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char chunk[1024];
    while (const auto count = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, count);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    while (!out.empty() && (out.back() == '\n')) out.pop_back();
    return out;
  }

  // Commits everything in the working copy and pushes it to its bare repository.
  static void commit_all(const std::filesystem::path& work, const std::string& message) {
    run_git(work, "add -A");
    run_git(work, "commit -q -m '" + message + "'");
    run_git(work, "push -q origin HEAD:main --tags");
  }

  // A working copy with its file:// bare repository "<name>.git" as origin; returns the URL.
  std::string bare_repository(const std::string& name, const std::filesystem::path& work) const {
    const auto bare = home_dir_ / "remotes" / (name + ".git");
    std::filesystem::create_directories(bare);
    run_git(bare, "init -q --bare");
    run_git(work, "init -q");
    run_git(work, "remote add origin 'file://" + bare.string() + "'");
    commit_all(work, "first");
    return "file://" + bare.string();
  }

  std::vector<std::string> git_log_lines() const {
    std::vector<std::string> lines;
    std::ifstream in(git_log());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Names in the plugins folder other than plugin folders (staging leftovers).
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(plugins(), error)) {
      const auto name = entry.path().filename().string();
      if (name.starts_with(".")) names.push_back(name);
    }
    return names;
  }

  ScopedTempHome home_;
  std::filesystem::path home_dir_;
  std::filesystem::path home_path_;
  std::filesystem::path root_;
  std::string saved_path_;
};

}  // namespace kiv::testing
