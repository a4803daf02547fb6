// Writes the mixed text of the gzip benchmarks to stdout, byte for byte what bench/crypto_bench
// compresses, so that bench/crypto.sh can give the same input to gzip.
//
//   mixed_text [BYTES]    BYTES defaults to 64 MiB
#include "mixed_text.hpp"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

int main(int argc, char** argv) {
  std::size_t size = velquorra::bench::kMixedTextBytes;
  if (argc > 2) {
    std::fputs("usage: mixed_text [BYTES]\n", stderr);
    return 2;
  }
  if (argc == 2) {
    const std::string_view text = argv[1];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (error != std::errc() || end != text.data() + text.size()) {
      std::fprintf(stderr, "mixed_text: not a byte count: %s\n", argv[1]);
      return 2;
    }
  }
  const std::vector<std::uint8_t> text = velquorra::bench::mixed_text(size);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "mixed_text: cannot write: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
