#pragma once

// The development host has no window to own a save dialog: its dialog answers with what
// the test route last set (a path or a file URL), or as a cancelled dialog when nothing
// was set, and records every request it was shown.
#include <mutex>
#include <vector>

#include "base/json.hpp"
#include "store/conversation_export.hpp"

namespace kiv {

class ScriptedSaveDialog : public SaveFileDialog {
 public:
  std::optional<Answer> ask(const SaveDialogRequest& request) override;

  // The answer of every later dialog; none cancels.
  void set_answer(std::optional<std::string> chosen);
  Json requests_json() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> chosen_;
  std::vector<SaveDialogRequest> requests_;
};

}  // namespace kiv
