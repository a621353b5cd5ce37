#pragma once

// One running program per user: the first start listens on a local socket named by the
// application identifier; a later start hands its arguments and working folder to it and
// ends.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kiv::gtk {

class SingleInstance {
 public:
  using Handler = std::function<void(std::vector<std::string> arguments, std::string working_dir)>;

  // Becomes the first instance (true), or hands the arguments over to the running one (false).
  static std::expected<bool, std::string> acquire(const std::string& identifier, const std::vector<std::string>& arguments,
                                                  SingleInstance& instance);

  // Serves later starts on the main loop; `handler` runs on the main thread.
  void listen(Handler handler);

  SingleInstance() = default;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  int socket_ = -1;
  unsigned source_ = 0;
  std::filesystem::path path_;
  Handler handler_;
};

// The socket's path: in XDG_RUNTIME_DIR when set, else in the temporary folder with the user id.
std::filesystem::path single_instance_socket(const std::string& identifier);

}  // namespace kiv::gtk
