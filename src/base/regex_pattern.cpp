/*
 * Wraps PCRE2's 8-bit interface: the constructor compiles a pattern once, and replace_all and
 * find_all run it over a text. Both create their own match data per call and only read the
 * compiled code, which copies of a RegexPattern share. A bad pattern throws, while a failure
 * during matching comes back as PCRE2's message.
 */
#include "base/regex_pattern.hpp"

// Must be defined before pcre2.h is included, as it chooses the code unit size behind the
// unsuffixed names.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>
#include <vector>

namespace kiv {

// Owns the compiled pattern, which is freed when the last RegexPattern sharing it goes.
struct RegexPattern::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

RegexPattern::RegexPattern(std::string_view pattern, bool unicode) {
  const uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | (unicode ? PCRE2_UCP : 0);
  int error = 0;
  PCRE2_SIZE offset = 0;
  auto code = std::make_shared<Code>();
  code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error, &offset,
                             nullptr);
  if (code->code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw std::logic_error("regular expression does not compile: " + std::string(reinterpret_cast<char*>(message)));
  }
  // The result is not checked: without JIT, matching falls back to the interpreter.
  pcre2_jit_compile(code->code, PCRE2_JIT_COMPLETE);
  code_ = std::move(code);
}

std::expected<std::string, std::string> RegexPattern::replace_all(std::string_view text, std::string_view replacement) const {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
      pcre2_match_data_create_from_pattern(code_->code, nullptr), pcre2_match_data_free);
  // A first guess with room for growth, 214 units for a text of 100 bytes.
  std::vector<PCRE2_UCHAR> output(text.size() + text.size() / 2 + 64);
  for (;;) {
    PCRE2_SIZE length = output.size();
    const int result = pcre2_substitute(
        code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
        PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, match.get(), nullptr,
        reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(), output.data(), &length);
    // With the overflow option PCRE2 works out the full size needed, trailing zero included, and
    // stores it in length, so the next round has room.
    if (result == PCRE2_ERROR_NOMEMORY) {
      output.resize(length);
      continue;
    }
    if (result < 0) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(result, message, sizeof message);
      return std::unexpected(std::string(reinterpret_cast<char*>(message)));
    }
    return std::string(reinterpret_cast<const char*>(output.data()), length);
  }
}

std::expected<std::vector<std::string>, std::string> RegexPattern::find_all(std::string_view text, int group) const {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
      pcre2_match_data_create_from_pattern(code_->code, nullptr), pcre2_match_data_free);
  std::vector<std::string> found;
  PCRE2_SIZE start = 0;
  // The end itself is a valid start, since an empty match can occur there.
  while (start <= text.size()) {
    const int result = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0,
                                   match.get(), nullptr);
    if (result == PCRE2_ERROR_NOMATCH) break;
    if (result < 0) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(result, message, sizeof message);
      return std::unexpected(std::string(reinterpret_cast<char*>(message)));
    }
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(match.get());
    const auto wanted = static_cast<std::size_t>(group);
    // result is one more than the highest group that matched. For (a)|(b), "a" gives 2, which puts
    // group 2 out of range, while "b" gives 3 with group 1 unset.
    if (wanted < static_cast<std::size_t>(result) && offsets[2 * wanted] != PCRE2_UNSET) {
      found.emplace_back(text.substr(offsets[2 * wanted], offsets[2 * wanted + 1] - offsets[2 * wanted]));
    } else {
      found.emplace_back();
    }
    // An empty match moves on by one byte so the search always advances.
    start = offsets[1] > offsets[0] ? offsets[1] : offsets[1] + 1;
  }
  return found;
}

}  // namespace kiv
