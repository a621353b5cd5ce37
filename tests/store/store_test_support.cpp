/*
 * Gives the store tests a view of the database and of hashes that does not pass through the
 * store's code. SQL runs in a separate sqlite3 process fed through pipes, either to the end for
 * its output or held open with a write lock to provoke contention. The parent writes the script,
 * closes the input so that sqlite3 sees its end, reads the output until it closes, and then
 * collects the exit status.
 */
#include "store_test_support.hpp"

#include <fcntl.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kiv::testing {

namespace {

// The receiver owns both descriptors and must close them, and must wait for the process.
struct Spawned {
  int pid;
  int input_fd;
  int output_fd;
};

// Starts sqlite3 on the database with pipes on its standard input and output.
Spawned spawn_sqlite3(const std::filesystem::path& database) {
  int input[2];
  int output[2];
  // Close-on-exec keeps the parent's pipe ends out of sqlite3. A write end of the input inherited
  // there would stop it from ever seeing the end of its script. The dup2 copies below do not carry
  // the flag, so descriptors 0 and 1 survive.
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const int pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(input[0], 0);
    dup2(output[1], 1);
    execl("/usr/bin/sqlite3", "sqlite3", "-batch", database.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the exit handlers and buffered output that the
    // child copied from the test process.
    _exit(127);
  }
  close(input[0]);
  // While the parent held this end open, read_all would never reach the end of the output.
  close(output[1]);
  return {pid, input[1], output[0]};
}

void write_all(int fd, std::string_view bytes) {
  // A pipe may take only part of the bytes, so the rest is offered again.
  while (!bytes.empty()) {
    const auto written = ::write(fd, bytes.data(), bytes.size());
    if (written <= 0) throw std::runtime_error("write to sqlite3 failed");
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const auto count = ::read(fd, buffer, sizeof buffer);
    if (count <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(count));
  }
}

int wait_status(int pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace

std::string sqlite3_cli(const std::filesystem::path& database, std::string_view script) {
  const auto child = spawn_sqlite3(database);
  write_all(child.input_fd, script);
  close(child.input_fd);
  std::string out = read_all(child.output_fd);
  close(child.output_fd);
  const int status = wait_status(child.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "sqlite3 failed on: " << script << "\n" << out;
  return out;
}

WriteLockHolder::WriteLockHolder(const std::filesystem::path& database, double hold_seconds) {
  const auto child = spawn_sqlite3(database);
  pid_ = child.pid;
  output_fd_ = child.output_fd;
  // BEGIN IMMEDIATE takes the write lock at once, not at the first write, so the printed line
  // proves that it is held. The sleep keeps the transaction open until COMMIT.
  write_all(child.input_fd, ".timeout 10000\nBEGIN IMMEDIATE;\n.print locked\n.system sleep " +
                                std::to_string(hold_seconds) + "\nCOMMIT;\n");
  close(child.input_fd);
  // The lock is held once the process has printed its line.
  std::string seen;
  char c = 0;
  while (seen.find("locked\n") == std::string::npos && ::read(output_fd_, &c, 1) == 1) seen.push_back(c);
  if (seen.find("locked\n") == std::string::npos) throw std::runtime_error("sqlite3 did not take the lock: " + seen);
}

bool WriteLockHolder::wait() {
  if (pid_ < 0) return false;
  read_all(output_fd_);
  const int status = wait_status(pid_);
  // Marks the process as collected: a second call returns false, and the destructor does not
  // signal a pid that may belong to another process by then.
  pid_ = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

WriteLockHolder::~WriteLockHolder() {
  if (pid_ >= 0) {
    // Ending the process also ends its lock, so a test that stops early does not block later ones.
    // The wait afterwards leaves no zombie.
    kill(pid_, SIGKILL);
    wait_status(pid_);
  }
  if (output_fd_ >= 0) close(output_fd_);
}

std::string independent_sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : digest) {
    // High half first, so the byte 0xA7 becomes a7.
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  return hex;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace kiv::testing
