#pragma once

// The Kiv-Server stand-in of the tests, on 127.0.0.1: every request is recorded, each test
// scripts the replies (status, body, content type, delays, chunks, held connections), and a
// held connection that the client closes is recorded too.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kiv::testing {

struct RecordedRequest {
  std::string method;
  std::string path;  // as sent, percent-encoding kept
  httplib::Headers headers;
  std::string body;
  httplib::MultipartFormDataMap files;
  // The sizes of the pieces a paced upload was read in (see FakeBackend::pace_uploads).
  std::vector<std::size_t> pieces{};

  std::optional<std::string> header(const std::string& name) const;
};

struct ScriptedReply {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // before the status is sent
  std::vector<std::string> chunks{};   // sent one by one after the body, chunked
  std::chrono::milliseconds chunk_gap{0};
  // After the body and the chunks, keep the connection open without ending the body
  // until the client closes it (recorded) or the fake ends.
  bool stall_body = false;
  bool never_answer = false;  // accept the request and never reply
  httplib::Headers headers{};  // besides Content-Type (a redirect's Location, for one)
  // Served files: the body followed by this many copies of `filler`, sent with a
  // Content-Length (or chunked, with `chunked`) without holding the whole body in memory.
  std::size_t filler_bytes = 0;
  char filler = '\0';
  bool chunked = false;
  // A Content-Length to announce instead of the real one; the connection is closed once
  // the real bytes are sent when fewer were announced or would be missing.
  std::optional<std::size_t> declared_length{};
  // With chunks: announce the whole length (body and chunks) in Content-Length instead of
  // sending a chunked body.
  bool declare_length = false;
  // Called before the chunk of each index from 1 on is sent; a test holds the reply there
  // until the client has taken the pieces before it.
  std::function<void(std::size_t)> before_chunk{};
};

using ReplyScript = std::function<ScriptedReply(const RecordedRequest&)>;

// How a PUT body is read: in pieces of this many bytes with a pause after each, so a
// client that reports its upload progress shows it step by step.
struct UploadPacing {
  std::size_t piece_bytes = 0;  // 0: read the body whole
  std::chrono::milliseconds gap{0};
};
using UploadPacer = std::function<UploadPacing(const std::string& path)>;

// Paths of a certificate and key for 127.0.0.1 made with the openssl program.
struct TestCertificate {
  std::filesystem::path certificate;
  std::filesystem::path key;
};
TestCertificate make_test_certificate(const std::filesystem::path& dir);

class FakeBackend {
 public:
  explicit FakeBackend(ReplyScript script = {}, const TestCertificate* tls = nullptr);
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  std::string base_url() const;
  int port() const { return port_; }
  void set_script(ReplyScript script);
  // Decides per path how PUT bodies are read; none: every body whole.
  void pace_uploads(UploadPacer pacer);
  std::vector<RecordedRequest> requests() const;
  // Waits until that many requests have arrived.
  void wait_for_requests(std::size_t count) const;
  // The paths of the requests whose held connection the client has closed, in order.
  std::vector<std::string> closed_connections() const;
  // Waits up to the time for that many closed connections; false when fewer came.
  bool wait_for_closed_connections(std::size_t count, std::chrono::milliseconds at_most) const;

 private:
  void handle(const httplib::Request& request, httplib::Response& response);
  void handle_put(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader);
  void respond(RecordedRequest recorded, const httplib::Request& request, httplib::Response& response);
  void wait_for_release(std::optional<std::chrono::milliseconds> at_most) const;
  void hold_until_client_closes(const std::string& path, int client_port);
  static void serve_file(const ScriptedReply& reply, httplib::Response& response);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  ReplyScript script_;
  UploadPacer pacer_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::string> closed_;
  bool released_ = false;
};

// A listening socket whose queue is full: connections to it never complete.
class UnacceptingListener {
 public:
  UnacceptingListener();
  ~UnacceptingListener();
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace kiv::testing
