/*
 * Checks for a newer release and downloads it over HTTP. obtain_updater_service turns the managed
 * settings into an UpdaterService, which the two network operations read without changing it.
 * fetch_release yields the OfferedUpdate whose URL and signature download_release needs. Both
 * operations read the reply piece by piece and turn transport and body failures into text; neither
 * retries.
 */
#include "app/updater_service.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "base/absolute_url.hpp"
#include "base/app_version.hpp"
#include "base/error_result.hpp"
#include "platform/fd_write.hpp"
#include "platform/os_error.hpp"

namespace kiv {
namespace {

constexpr std::string_view kUserAgent = "Kiv-Updater/0.10.0";
constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
constexpr std::string_view kInvalidRelease = "Could not fetch a valid release JSON from the remote";

std::string transport_reason(TransportFailure failure) {
  switch (failure) {
    case TransportFailure::network:
      return "error sending the request (network failure)";
    case TransportFailure::connect_timeout:
      return "error sending the request (connection timed out)";
    case TransportFailure::request_timeout:
      return "error sending the request (request timed out)";
    case TransportFailure::head_deadline:
      return "error sending the request (no answer)";
    case TransportFailure::interrupted:
      return "the request was abandoned";
  }
  return "error sending the request";
}

// Statuses without an entry fall back to their class: 302 gives "Redirection", 507 "Server Error"
// and 418 "Client Error".
std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return status >= 300 && status < 400 ? "Redirection" : status >= 500 ? "Server Error" : "Client Error";
  }
}

// Both operations send through here, so they share the user agent and client settings, and a
// failed send already comes back as readable text.
std::expected<std::unique_ptr<HttpExchange>, std::string> send_get(const UpdaterService& service, std::string url,
                                                                   std::string_view accept, HttpInterrupt& interrupt) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers = {{"User-Agent", std::string(kUserAgent)}, {"Accept", std::string(accept)}};
  auto exchange = HttpExchange::send(service.http, std::move(request), HeadWait{std::nullopt, &interrupt});
  if (!exchange) return error_result(transport_reason(exchange.error()));
  return std::move(*exchange);
}

std::string body_failure(BodyFailure failure) {
  return failure == BodyFailure::interrupted ? "the request was abandoned" : "error decoding the response body";
}

// None for a missing or empty header, and for one that is not entirely a decimal number fitting 64
// bits: "1024" gives 1024, while "12a" stops before the "a" and gives none.
std::optional<std::uint64_t> content_length(const HttpExchange& exchange) {
  const auto header = exchange.header("Content-Length");
  if (!header || header->empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(header->data(), header->data() + header->size(), value);
  if (error != std::errc{} || end != header->data() + header->size()) return std::nullopt;
  return value;
}

}  // namespace

std::string expand_updater_endpoint(std::string endpoint, std::string_view target, std::string_view arch,
                                    std::string_view version) {
  const auto replace = [&](std::string_view placeholder, std::string_view value) {
    // The search resumes behind the inserted value, so a value containing its own placeholder
    // cannot loop forever. "{{target}}-{{arch}}" first becomes "linux-{{arch}}", and the next
    // search for the target starts at index 5.
    for (auto at = endpoint.find(placeholder); at != std::string::npos; at = endpoint.find(placeholder, at + value.size())) {
      endpoint.replace(at, placeholder.size(), value);
    }
  };
  replace("{{target}}", target);
  replace("{{arch}}", arch);
  replace("{{current_version}}", version);
  return endpoint;
}

// Stops at the first unusable setting: endpoint, then scheme, then key. Only the first endpoint
// counts; later entries are not looked at.
std::expected<UpdaterService, std::string> obtain_updater_service(const AppHandle& app) {
  const auto settings = app.state<UpdaterSettings>();
  if (!settings || settings->endpoints.empty()) return error_result(kNoEndpoints);
  const auto url = parse_absolute_url(settings->endpoints.front());
  if (!url || url->scheme != "https") return error_result(kInsecureEndpoint);
  if (settings->pubkey.empty()) return error_result("the updater public key is not set");
  auto key = parse_minisign_public_key(settings->pubkey);
  if (!key) return error_result("invalid updater public key: " + key.error());
  UpdaterService service;
  service.check_url = expand_updater_endpoint(settings->endpoints.front(), kUpdaterTarget, kUpdaterArch, kAppVersion);
  service.key = *key;
  service.http.ca_file = settings->ca_file;
  // Shared ownership keeps the settings alive as long as the service.
  service.settings = settings;
  return service;
}

std::expected<std::optional<OfferedUpdate>, std::string> fetch_release(const UpdaterService& service,
                                                                       HttpInterrupt& interrupt) {
  auto exchange = send_get(service, service.check_url, "application/json", interrupt);
  if (!exchange) return std::unexpected(std::move(exchange.error()));
  const auto status = (*exchange)->status();
  // A 204 reply has no body to parse. The empty optional is a success meaning no update, distinct
  // from the error side.
  if (status == 204) return std::nullopt;
  std::string body;
  while (true) {
    // Three outcomes: an error, an empty optional at the end of the body, or a piece of it, hence
    // the double dereference below.
    auto chunk = (*exchange)->next_chunk(std::nullopt, true);
    if (!chunk) return error_result(body_failure(chunk.error()));
    if (!*chunk) break;
    body += **chunk;
  }
  if (status < 200 || status > 299) return error_result(kInvalidRelease);
  // Parsed once, on first use. The dereference relies on kAppVersion being a valid semantic
  // version, so a build must keep it one.
  static const SemanticVersion current = *parse_semantic_version(kAppVersion);
  return read_release_manifest(body, current);
}

std::expected<void, std::string> download_release(const UpdaterService& service, const OfferedUpdate& update,
                                                  const std::filesystem::path& file, const DownloadObserver& observer,
                                                  HttpInterrupt& interrupt) {
  auto exchange = send_get(service, update.download_url, "application/octet-stream", interrupt);
  if (!exchange) return std::unexpected(std::move(exchange.error()));
  const auto status = (*exchange)->status();
  // Checked before the file is created, so a refused download leaves nothing on disk.
  if (status < 200 || status > 299) {
    return error_result("Download request failed with status: " + std::to_string(status) + " " +
                std::string(reason_phrase(status)));
  }
  const auto total = content_length(**exchange);
  // O_EXCL makes an existing name, a symbolic link included, an error instead of overwriting it.
  // Failures after this point close the descriptor but leave the file, so removing it falls to the
  // caller, and a repeat with the same path needs that first.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return error_result("cannot create the download file: " + os_error_text(errno));
  while (true) {
    auto chunk = (*exchange)->next_chunk(std::nullopt, true);
    if (!chunk) {
      ::close(fd);
      return error_result(body_failure(chunk.error()));
    }
    if (!*chunk) break;
    if (auto written = write_all_to_fd(fd, **chunk); !written) {
      ::close(fd);
      return error_result("cannot write the download file: " + os_error_text(written.error()));
    }
    if (observer.on_chunk) observer.on_chunk((*chunk)->size(), total);
  }
  // fsync brings delayed write errors out before the file is judged. Its errno is saved because
  // close may overwrite it, and close runs whether or not the sync worked.
  const int synced = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 || synced != 0) return error_result("cannot write the download file: " + os_error_text(synced ? synced : errno));
  // Signals only that the body is on disk; the signature check below can still fail.
  if (observer.on_finished) observer.on_finished();
  return verify_minisign_file(file, update.signature, service.key);
}

}  // namespace kiv
