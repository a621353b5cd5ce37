#pragma once

// A call's text received in pieces and read once, front to back, by the JSON parser.
// Each piece is freed as soon as the reader has passed it, so a large call's text does not
// stay whole in memory beside the tree being built from it.
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// The member types the JSON parser asks of an iterator over characters read once.
struct CharInputIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
};

class ChunkedCallText {
 public:
  // Large enough that each piece is its own mapping, which is returned to the system when freed.
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

  void append(std::string_view data) {
    while (!data.empty()) {
      if (pieces_.empty() || pieces_.back().size() == kPieceBytes) {
        pieces_.emplace_back();
        pieces_.back().reserve(kPieceBytes);
      }
      const std::size_t room = kPieceBytes - pieces_.back().size();
      const std::size_t taken = data.size() < room ? data.size() : room;
      pieces_.back().append(data.substr(0, taken));
      data.remove_prefix(taken);
      size_ += taken;
    }
  }

  std::size_t size() const { return size_; }

  // A single-pass iterator over the characters; stepping off a piece frees it.
  class Reader : public CharInputIterator {
   public:
    Reader() = default;
    Reader(ChunkedCallText* body, std::size_t piece) : body_(body), piece_(piece) {}

    reference operator*() const { return body_->pieces_[piece_][offset_]; }
    Reader& operator++() {
      if (++offset_ == body_->pieces_[piece_].size()) {
        std::string().swap(body_->pieces_[piece_]);
        ++piece_;
        offset_ = 0;
      }
      return *this;
    }
    Reader operator++(int) {
      Reader before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Reader& other) const { return piece_ == other.piece_ && offset_ == other.offset_; }

   private:
    ChunkedCallText* body_ = nullptr;
    std::size_t piece_ = 0;
    std::size_t offset_ = 0;
  };

  Reader begin() { return {this, 0}; }
  Reader end() { return {this, pieces_.size()}; }

 private:
  std::vector<std::string> pieces_;
  std::size_t size_ = 0;
};

}  // namespace kiv
