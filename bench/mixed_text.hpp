// Mixed text for the gzip benchmarks: lines like a service log and like source code, from a fixed
// vocabulary, numbers, identifiers and punctuation, drawn by a seeded generator so every run (and
// every program, bench/crypto_bench and bench/mixed_text alike) sees the same bytes. gzip -9
// compresses it to about 30% of its size, as it does real logs and source.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velquorra::bench {

// The size the gzip benchmarks and bench/crypto.sh use.
inline constexpr std::size_t kMixedTextBytes = std::size_t{64} << 20;

namespace mixed_text_detail {

// clang-format off: eight words to a line
inline constexpr std::array<std::string_view, 96> kWords = {
    "node",    "peer",      "finger",  "item",    "version", "owner",    "replica", "chunk",   "key",      "public",
    "private", "signature", "digest",  "address", "port",    "connect",  "timeout", "retry",   "accepted", "rejected",
    "stored",  "loaded",    "deleted", "missing", "request", "response", "client",  "server",  "database", "table",
    "row",     "column",    "insert",  "select",  "update",  "where",    "from",    "into",    "value",    "values",
    "the",     "a",         "of",      "to",      "and",     "in",       "is",      "for",     "with",     "on",
    "not",     "after",     "before",  "while",   "when",    "then",     "return",  "const",   "auto",     "if",
    "else",    "std",       "string",  "size_t",  "bytes",   "buffer",   "stream",  "file",    "folder",   "path",
    "open",    "close",     "read",    "write",   "flush",   "sync",     "encrypt", "decrypt", "compress", "archive",
    "error",   "warning",   "failed",  "success", "started", "finished", "queue",   "worker",  "thread",   "lock",
    "wait",    "notify",    "cache",   "hit",     "miss",    "evicted"};
// clang-format on

inline constexpr std::array<std::string_view, 5> kLevels = {"INFO ", "DEBUG", "WARN ", "ERROR", "TRACE"};
inline constexpr std::array<std::string_view, 12> kPunctuation = {", ", ". ", ": ", "; ", " = ", " -> ",
                                                                  " (", ") ", " [", "] ", " + ", " / "};

// xorshift64*: small, fast and the same everywhere.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545f4914f6cdd1dULL;
  }
  // A number below `bound`.
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>((next() >> 32) % bound); }
  // A word index skewed towards the front of the vocabulary, as word use is in real text.
  std::size_t skewed(std::size_t bound) {
    const std::size_t a = below(bound);
    const std::size_t b = below(bound);
    return a < b ? a : b;
  }

 private:
  std::uint64_t state_;
};

class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
  void text(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
  void byte(char c) { out_.push_back(static_cast<std::uint8_t>(c)); }
  void number(std::uint64_t value) {
    char digits[20];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) byte(digits[--count]);
  }
  void padded(std::uint64_t value, int width) {
    std::uint64_t limit = 1;
    for (int i = 1; i < width; ++i) limit *= 10;
    for (; limit > 1 && value < limit; limit /= 10) byte('0');
    number(value);
  }
  void hex(std::uint64_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) byte("0123456789abcdef"[(value >> shift) & 0xf]);
  }

 private:
  std::vector<std::uint8_t>& out_;
};

// A log line: time stamp, level, thread, a sentence with numbers and identifiers mixed in.
inline void log_line(Generator& random, Writer& out, std::uint64_t& clock_ms) {
  clock_ms += random.below(2000);
  const std::uint64_t seconds = clock_ms / 1000;
  out.text("2026-12-15 ");
  out.padded(seconds / 3600 % 24, 2);
  out.byte(':');
  out.padded(seconds / 60 % 60, 2);
  out.byte(':');
  out.padded(seconds % 60, 2);
  out.byte('.');
  out.padded(clock_ms % 1000, 3);
  out.byte(' ');
  out.text(kLevels[random.skewed(kLevels.size())]);
  out.text(" [worker-");
  out.number(random.below(8));
  out.text("] ");
  const std::size_t words = 4 + random.below(10);
  for (std::size_t i = 0; i < words; ++i) {
    if (i != 0) out.text(random.below(5) == 0 ? kPunctuation[random.below(kPunctuation.size())] : " ");
    switch (random.below(10)) {
      case 0:
        out.number(random.below(100000));
        break;
      case 1:
        out.text(kWords[random.skewed(kWords.size())]);
        out.byte('=');
        out.number(random.below(4096));
        break;
      case 2:
        if (random.below(3) == 0) {
          out.text("id=");
          out.hex(random.next(), 12);
          break;
        }
        [[fallthrough]];
      default:
        out.text(kWords[random.skewed(kWords.size())]);
    }
  }
  out.byte('\n');
}

// A line of code: indentation, a call or an assignment on a few words and numbers.
inline void code_line(Generator& random, Writer& out) {
  const std::size_t depth = random.below(4);
  for (std::size_t i = 0; i < depth; ++i) out.text("  ");
  switch (random.below(4)) {
    case 0:
      out.text("if (");
      out.text(kWords[random.skewed(kWords.size())]);
      out.text(random.below(2) == 0 ? " < " : " != ");
      out.number(random.below(1000));
      out.text(") {\n");
      break;
    case 1:
      out.text("return ");
      out.text(kWords[random.skewed(kWords.size())]);
      out.byte('_');
      out.text(kWords[random.skewed(kWords.size())]);
      out.text(";\n");
      break;
    case 2:
      out.text("}\n");
      break;
    default:
      out.text("const auto ");
      out.text(kWords[random.skewed(kWords.size())]);
      out.text(" = ");
      out.text(kWords[random.skewed(kWords.size())]);
      out.byte('(');
      out.text(kWords[random.skewed(kWords.size())]);
      out.text(", ");
      out.number(random.below(65536));
      out.text(");\n");
  }
}

}  // namespace mixed_text_detail

// Exactly `size` bytes of mixed text, the same for the same size on every run.
[[nodiscard]] inline std::vector<std::uint8_t> mixed_text(std::size_t size = kMixedTextBytes) {
  using namespace mixed_text_detail;
  std::vector<std::uint8_t> text;
  text.reserve(size + 256);
  Generator random(0x5eed0fc0ffee1234ULL);
  Writer out(text);
  std::uint64_t clock_ms = 0;
  while (text.size() < size) {
    if (random.below(3) == 0) {
      const std::size_t lines = 1 + random.below(6);
      for (std::size_t i = 0; i < lines; ++i) code_line(random, out);
    } else {
      log_line(random, out, clock_ms);
    }
  }
  text.resize(size);
  return text;
}

}  // namespace velquorra::bench
