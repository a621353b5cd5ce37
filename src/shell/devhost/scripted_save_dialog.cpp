/*
 * Answers each save request with one stored value and logs the request, both under one mutex so
 * that dialogs and test routes can run on different threads.
 */
#include "shell/devhost/scripted_save_dialog.hpp"

namespace kiv {

std::optional<SaveFileDialog::Answer> ScriptedSaveDialog::ask(const SaveDialogRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  // An answer is returned even for a cancelled dialog: cancelling is an Answer that holds no
  // choice, not an empty optional.
  return Answer{chosen_};
}

void ScriptedSaveDialog::set_answer(std::optional<std::string> chosen) {
  std::lock_guard lock(mutex_);
  chosen_ = std::move(chosen);
}

Json ScriptedSaveDialog::requests_json() const {
  std::lock_guard lock(mutex_);
  Json list = Json::array();
  for (const auto& request : requests_) {
    // A request without a start folder is listed with null there, so the field is present either
    // way.
    list.push_back({{"title", request.title},
                    {"filterName", request.filter_name},
                    {"extensions", request.extensions},
                    {"fileName", request.file_name},
                    {"startFolder", request.start_folder ? Json(request.start_folder->string()) : Json(nullptr)}});
  }
  return list;
}

}  // namespace kiv
