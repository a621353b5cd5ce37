#pragma once

// The development host has no window to own a save dialog: its dialog answers at once as
// if the user had cancelled, so an export that needs one ends as a cancelled export.
#include "store/conversation_export.hpp"

namespace kiv {

class CancelledSaveDialog : public SaveFileDialog {
 public:
  std::optional<Answer> ask(const SaveDialogRequest&) override { return Answer{}; }
};

}  // namespace kiv
