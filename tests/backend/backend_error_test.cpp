#include "backend/backend_error.hpp"

#include <gtest/gtest.h>

namespace kiv {
namespace {

struct HttpErrorCase {
  std::uint16_t status;
  std::string body;
  std::string expected;  // the whole envelope text
};

TEST(BackendError, StatusAndBodyToEnvelopeTable) {
  const std::vector<HttpErrorCase> cases = {
      {402, R"({"error":{"code":"insufficient_credits","details":{"balance":3,"minimumRequired":10}}})",
       R"({"code":"insufficient_credits","details":{"balance":3.0,"minimumRequired":10.0},)"
       R"("marker":"kiv_backend_command_error_v1","message":"Kiv-Server backend returned 402 (insufficient_credits).",)"
       R"("retryable":false,"status":402})"},
      {503, "<html>busy</html>",
       R"({"code":"server_error","marker":"kiv_backend_command_error_v1",)"
       R"("message":"Kiv-Server backend returned 503 (server_error).","retryable":true,"status":503})"},
      {501, "",
       R"({"code":"server_error","marker":"kiv_backend_command_error_v1",)"
       R"("message":"Kiv-Server backend returned 501 (server_error).","retryable":false,"status":501})"},
      {425, "",
       R"({"code":"http_error","marker":"kiv_backend_command_error_v1",)"
       R"("message":"Kiv-Server backend returned 425 (http_error).","retryable":true,"status":425})"},
      {418, "",
       R"({"code":"http_error","marker":"kiv_backend_command_error_v1",)"
       R"("message":"Kiv-Server backend returned 418 (http_error).","retryable":false,"status":418})"},
      // An unusable /error/code is not replaced by the top-level code.
      {409, R"({"error":{"code":42},"code":"usable"})",
       R"({"code":"conflict","marker":"kiv_backend_command_error_v1",)"
       R"("message":"Kiv-Server backend returned 409 (conflict).","retryable":false,"status":409})"},
      {429, R"({"code":"  slow.down-1 "})",
       R"({"code":"slow.down-1","marker":"kiv_backend_command_error_v1",)"
       R"("message":"Kiv-Server backend returned 429 (slow.down-1).","retryable":true,"status":429})"},
      {401, R"({"error":{"code":")" + std::string(81, 'a') + R"("}})",
       R"({"code":"unauthorized","marker":"kiv_backend_command_error_v1",)"
       R"("message":"Kiv-Server backend returned 401 (unauthorized).","retryable":false,"status":401})"},
      {404, R"({"error":{"code":"a/b"}})",
       R"({"code":"not_found","marker":"kiv_backend_command_error_v1",)"
       R"("message":"Kiv-Server backend returned 404 (not_found).","retryable":false,"status":404})"},
      {408, R"({"error":{"code":"x","details":{"balance":"3"}}})",
       R"({"code":"x","marker":"kiv_backend_command_error_v1",)"
       R"("message":"Kiv-Server backend returned 408 (x).","retryable":true,"status":408})"},
      {402, R"({"error":{"details":{"minimumRequired":2.5}}})",
       R"({"code":"payment_required","details":{"minimumRequired":2.5},"marker":"kiv_backend_command_error_v1",)"
       R"("message":"Kiv-Server backend returned 402 (payment_required).","retryable":false,"status":402})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(backend_http_error(c.status, c.body), c.expected);
  }
}

TEST(BackendError, LocalFailuresCarryANullStatus) {
  EXPECT_EQ(backend_transport_error(TransportFailure::connect_timeout),
            R"({"code":"connect_timeout","marker":"kiv_backend_command_error_v1",)"
            R"("message":"Kiv-Server connection timed out.","retryable":true,"status":null})");
  EXPECT_EQ(backend_command_error("x_y", "M \xC3\xBC \"q\"", std::nullopt, false),
            "{\"code\":\"x_y\",\"marker\":\"kiv_backend_command_error_v1\",\"message\":\"M \xC3\xBC \\\"q\\\"\","
            "\"retryable\":false,\"status\":null}");
}

}  // namespace
}  // namespace kiv
