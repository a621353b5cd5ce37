/*
 * Runs an HTTP or HTTPS server on a loopback port, records what it receives and replies as a
 * script dictates. The listening thread and its workers share the log, script, pacer and release
 * flag with the test under one mutex. PUT bodies are read piece by piece, other bodies arrive
 * whole, and both paths meet in respond(), which logs the request, runs the script and picks a way
 * to send the reply. Held replies wait on a condition variable that the destructor releases. A
 * separate listener never accepts, for testing connection timeouts.
 */
#include "fakes/kiv_server/fake_kiv_server.hpp"

#include "fakes/kiv_server/connection_watch.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace kiv::testing {
namespace {

// Enough workers for many held streams at once besides the requests of the test itself.
constexpr std::size_t kServerThreads = 32;

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  if (!headers.contains(name)) return std::nullopt;
  return headers.find(name)->second;
}

// The address is also given as a subjectAltName, because clients check an IP address against that
// entry. -nodes leaves the key unencrypted, so the server can load it without a passphrase.
TestCertificate make_test_certificate(const std::filesystem::path& dir) {
  TestCertificate made{dir / "cert.pem", dir / "key.pem"};
  const std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
      made.key.string() + "' -out '" + made.certificate.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
  return made;
}

FakeBackend::FakeBackend(ReplyScript script, const TestCertificate* tls)
    : tls_(tls != nullptr), script_(std::move(script)) {
  if (tls) {
    server_ = std::make_unique<httplib::SSLServer>(tls->certificate.c_str(), tls->key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  server_->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  auto handler = [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Patch(".*", handler);
  // PUT takes a content reader so that the body can be consumed slowly; the other methods get it
  // already read.
  server_->Put(".*", [this](const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader& reader) { handle_put(request, response, reader); });
  server_->Delete(".*", handler);
  // The system picks the port. Binding comes before the thread starts, so the port is known, and
  // the wait below lets the constructor return once the server is running.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server could not bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Held handlers must be released before the server stops; otherwise join() would wait for workers
// that never finish. The flag is set under the lock so that no waiter misses it between its check
// and its sleep.
FakeBackend::~FakeBackend() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
  server_->stop();
  thread_.join();
}

std::string FakeBackend::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Applies to requests logged from now on; one already past that point keeps the script it copied.
void FakeBackend::set_script(ReplyScript script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

void FakeBackend::pace_uploads(UploadPacer pacer) {
  std::lock_guard lock(mutex_);
  pacer_ = std::move(pacer);
}

std::vector<RecordedRequest> FakeBackend::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Gives up silently after 10 seconds, so the caller still has to check how many requests arrived.
void FakeBackend::wait_for_requests(std::size_t count) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(10), [&] { return requests_.size() >= count; });
}

std::vector<std::string> FakeBackend::closed_connections() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool FakeBackend::wait_for_closed_connections(std::size_t count, std::chrono::milliseconds at_most) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, at_most, [&] { return closed_.size() >= count; });
}

void FakeBackend::hold_until_client_closes(const std::string& path, int client_port) {
  const int socket = find_connection_socket(port_, client_port);
  // Without a socket to watch, the reply is simply held until the server is destroyed.
  if (socket < 0) {
    wait_for_release(std::nullopt);
    return;
  }
  const bool closed = wait_for_peer_close(socket, [this] {
    std::lock_guard lock(mutex_);
    return released_;
  });
  // The wait ended because the server is shutting down, which must not be logged as a close by the
  // client.
  if (!closed) return;
  {
    std::lock_guard lock(mutex_);
    closed_.push_back(path);
  }
  changed_.notify_all();
}

// Serves as a pause that the destructor can cut short; without a limit it lasts until then.
void FakeBackend::wait_for_release(std::optional<std::chrono::milliseconds> at_most) const {
  std::unique_lock lock(mutex_);
  if (at_most) {
    changed_.wait_for(lock, *at_most, [&] { return released_; });
  } else {
    changed_.wait(lock, [&] { return released_; });
  }
}

void FakeBackend::handle(const httplib::Request& request, httplib::Response& response) {
  respond(RecordedRequest{request.method, request.target, request.headers, request.body, request.files}, request,
          response);
}

void FakeBackend::handle_put(const httplib::Request& request, httplib::Response& response,
                             const httplib::ContentReader& reader) {
  UploadPacer pacer;
  {
    // The pacer is copied so that it runs outside the lock.
    std::lock_guard lock(mutex_);
    pacer = pacer_;
  }
  const UploadPacing pacing = pacer ? pacer(request.path) : UploadPacing{};
  RecordedRequest recorded{request.method, request.target, request.headers, {}, {}};
  std::size_t piece = 0;
  reader([&](const char* data, std::size_t length) {
    recorded.body.append(data, length);
    if (pacing.piece_bytes == 0) return true;
    piece += length;
    // Splits the stream into pieces whatever sizes the network delivers. With pieces of 4, reads
    // of 10 and 3 bytes log 4, 4, then 4, and the last byte is added after the loop. Pausing here
    // also holds back further reading from the socket.
    while (piece >= pacing.piece_bytes) {
      recorded.pieces.push_back(pacing.piece_bytes);
      piece -= pacing.piece_bytes;
      if (pacing.gap.count() > 0) wait_for_release(pacing.gap);
    }
    return true;
  });
  if (pacing.piece_bytes > 0 && piece > 0) recorded.pieces.push_back(piece);
  respond(std::move(recorded), request, response);
}

void FakeBackend::respond(RecordedRequest recorded, const httplib::Request& request, httplib::Response& response) {
  ReplyScript script;
  {
    std::lock_guard lock(mutex_);
    // Logged before the script runs, so a test can see a request whose reply is still being held.
    requests_.push_back(recorded);
    script = script_;
  }
  changed_.notify_all();
  // Runs outside the lock, so a script may block or call requests() without stopping the other
  // workers. An empty script gives the default reply.
  const ScriptedReply reply = script ? script(recorded) : ScriptedReply{};
  if (reply.never_answer) {
    wait_for_release(std::nullopt);
    return;
  }
  if (reply.delay.count() > 0) wait_for_release(reply.delay);
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  // The ways of sending are tried in order: large or misdeclared file, plain body, pieces with a
  // known length, and finally a chunked stream.
  if (reply.filler_bytes > 0 || reply.declared_length) {
    serve_file(reply, response);
    return;
  }
  if (reply.chunks.empty() && !reply.stall_body) {
    response.set_content(reply.body, reply.content_type.c_str());
    return;
  }
  if (reply.declare_length) {
    std::vector<std::string> pieces;
    if (!reply.body.empty()) pieces.push_back(reply.body);
    pieces.insert(pieces.end(), reply.chunks.begin(), reply.chunks.end());
    std::size_t length = 0;
    for (const auto& piece : pieces) length += piece.size();
    // The body, if present, is piece 0 and not a chunk. With body "a" and chunks "b" and "c", "a"
    // and "b" go out at once; before "c" come the gap and before_chunk(1).
    const std::size_t first_chunk = reply.body.empty() ? 0 : 1;
    // The provider is called after this function has returned, so it holds copies of the reply and
    // the pieces.
    response.set_content_provider(
        length, reply.content_type.c_str(),
        [this, reply, pieces, first_chunk, next = std::size_t{0}](std::size_t, std::size_t, httplib::DataSink& sink) mutable {
          if (next >= pieces.size()) return false;
          if (next > first_chunk) {
            if (reply.chunk_gap.count() > 0) wait_for_release(reply.chunk_gap);
            if (reply.before_chunk) reply.before_chunk(next - first_chunk);
          }
          sink.write(pieces[next].data(), pieces[next].size());
          ++next;
          return true;
        });
    return;
  }
  response.set_chunked_content_provider(
      reply.content_type.c_str(),
      [this, reply, path = request.path, client_port = request.remote_port, sent = std::size_t{0}](
          std::size_t, httplib::DataSink& sink) mutable {
        // The body goes out once: this call either sends the first chunk and raises `sent`, or
        // ends the stream.
        if (sent == 0 && !reply.body.empty()) sink.write(reply.body.data(), reply.body.size());
        if (sent < reply.chunks.size()) {
          if (sent > 0 && reply.chunk_gap.count() > 0) wait_for_release(reply.chunk_gap);
          sink.write(reply.chunks[sent].data(), reply.chunks[sent].size());
          ++sent;
          return true;
        }
        // After the last chunk the connection stays open until the client leaves; returning false
        // then ends it without the closing chunk.
        if (reply.stall_body) {
          hold_until_client_closes(path, client_port);
          return false;
        }
        sink.done();
        return true;
      });
}

// Produces the file slice by slice, so a large filler never has to exist in memory as a whole.
void FakeBackend::serve_file(const ScriptedReply& reply, httplib::Response& response) {
  constexpr std::size_t kSlice = 64 * 1024;
  const std::size_t total = reply.body.size() + reply.filler_bytes;
  auto write_from = [reply, total](std::size_t offset, httplib::DataSink& sink) {
    // One slice per call: the body first, then the filler.
    const std::size_t end = std::min(total, offset + kSlice);
    std::string slice;
    slice.reserve(end - offset);
    // With a 10-byte body and 100000 filler bytes, the first slice has 10 body and 65526 filler
    // bytes, the second 34474 filler bytes.
    if (offset < reply.body.size()) slice.append(reply.body, offset, std::min(end, reply.body.size()) - offset);
    slice.append(end - offset - slice.size(), reply.filler);
    return sink.write(slice.data(), slice.size());
  };
  if (reply.chunked) {
    response.set_chunked_content_provider(
        reply.content_type.c_str(), [write_from, total, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
          if (sent >= total) {
            sink.done();
            return true;
          }
          if (!write_from(sent, sink)) return false;
          // Must advance by the same slice size that write_from uses, or bytes would be repeated
          // or skipped.
          sent = std::min(total, sent + kSlice);
          return true;
        });
    return;
  }
  // A declared length above the real size simulates a broken download: with 100 announced and 60
  // present, the connection ends 40 bytes short.
  const std::size_t announced = reply.declared_length.value_or(total);
  response.set_content_provider(announced, reply.content_type.c_str(),
                                [write_from, total](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                  // Past the real bytes: end the connection short of the announced length.
                                  if (offset >= total) return false;
                                  return write_from(offset, sink);
                                });
}

UnacceptingListener::UnacceptingListener() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 lets the system choose, and getsockname then reads the choice back. The backlog of 0
  // keeps the accept queue as short as possible.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 0) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("listener could not be set up");
  }
  port_ = ntohs(address.sin_port);
  // Fill the accept queue so that the next handshake is never answered.
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because a blocking connect would hang here as soon as the queue is full.
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The sockets stay open until the destructor, so the connections are held for the listener's
    // whole life.
    fillers_.push_back(filler);
  }
  ::usleep(100'000);
}

UnacceptingListener::~UnacceptingListener() {
  for (const int filler : fillers_) ::close(filler);
  ::close(listener_);
}

}  // namespace kiv::testing
