#pragma once

// The development host's clipboard: GTK runs on a thread of its own, started on the first
// request and only when a display is set, so the host needs no display otherwise.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GMainLoop GMainLoop;

namespace kiv {

class DevHostClipboard {
 public:
  DevHostClipboard() = default;
  ~DevHostClipboard();
  DevHostClipboard(const DevHostClipboard&) = delete;
  DevHostClipboard& operator=(const DevHostClipboard&) = delete;

  // The clipboard's files; empty without a display, an owner or the file-list target.
  std::vector<std::string> file_paths();

 private:
  void start();

  std::once_flag started_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;  // set once GTK is up on the thread
};

}  // namespace kiv
