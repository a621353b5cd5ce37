#include "backend/event_stream_spare_buffer.hpp"

#include <gtest/gtest.h>

#include "backend/response_event_ingest.hpp"

namespace kiv {
namespace {

std::string buffer_of(std::size_t capacity) {
  std::string buffer(capacity, 'x');
  return buffer;
}

// The largest buffer given back within the bound is kept, emptied, for the next stream.
TEST(EventStreamSpareBuffer, KeepsTheLargestBufferWithinTheBound) {
  take_spare_event_buffer();  // whatever an earlier stream left
  give_back_event_buffer(buffer_of(4096), 8192);
  give_back_event_buffer(buffer_of(1024), 8192);
  give_back_event_buffer(buffer_of(16384), 8192);
  const std::string kept = take_spare_event_buffer();
  EXPECT_TRUE(kept.empty());
  EXPECT_GE(kept.capacity(), 4096u);
  EXPECT_LT(kept.capacity(), 8192u);
  EXPECT_LT(take_spare_event_buffer().capacity(), 1024u);  // taken: nothing is kept now
}

// A stream that ends inside a block leaves its buffer to the next, never its bytes.
TEST(EventStreamSpareBuffer, TheNextStreamStartsEmpty) {
  {
    ResponseEventIngest first(nullptr);
    ASSERT_TRUE(first.feed("data: {\"a\":" + std::string(100'000, ' ')));
  }
  std::vector<Json> events;
  ResponseEventIngest second([&](const Json& event) { events.push_back(event); });
  ASSERT_TRUE(second.feed("1}\n\ndata: 2\n\n"));
  ASSERT_TRUE(second.finish());
  EXPECT_EQ(events, std::vector<Json>{2});
}

}  // namespace
}  // namespace kiv
