#pragma once

// A named pipe with a writer waiting to hand over a text. Code that wrongly opens the pipe to
// read it gets the text and goes on, so a test sees a wrong answer instead of hanging; code
// that refuses the pipe never meets the writer, which the destructor then lets finish.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

namespace kiv::testing {

class PipeWriter {
 public:
  PipeWriter(std::filesystem::path pipe, std::string text) : pipe_(std::move(pipe)) {
    made_ = ::mkfifo(pipe_.c_str(), 0600) == 0;
    if (!made_) return;
    // Code that opens the pipe only to look at it and close it lets the writer's open through
    // with no reader left: its write must fail with EPIPE, not end the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    thread_ = std::thread([path = pipe_, text = std::move(text)] {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      (void)!::write(fd, text.data(), text.size());
      ::close(fd);
    });
  }
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;
  ~PipeWriter() {
    if (!made_) return;
    // A reader of our own lets a writer still waiting in its open go on; the text then sits
    // in the pipe's buffer until this reader closes.
    const int reader = ::open(pipe_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_.join();
    if (reader >= 0) ::close(reader);
  }

  bool made() const { return made_; }

 private:
  std::filesystem::path pipe_;
  bool made_ = false;
  std::thread thread_;
};

}  // namespace kiv::testing
