// gunzip of outside bytes. Three properties, all checked on every input:
//  - Any bytes: gunzip returns content or throws velquorra::Error, nothing else; content it
//    returns is that of a clean sequence of members, so one more member appended adds exactly
//    that member's content.
//  - The maximum is exact: content that gunzip returns comes back the same with its own length as
//    the maximum, and one byte less is an error.
//  - Round trip: gunzip(gzip(x)) is x.
//  - An altered stream is an error or the original. Take g = gzip(x) (a 10-byte header without
//    optional fields, DEFLATE data, CRC-32 and ISIZE), flip bits in place and maybe cut it short.
//    Then gunzip must
//      * throw when the stream was cut to a non-empty prefix, or when a bit changed that the
//        format checks: the magic and method bytes, the reserved flag bits, CRC-32 and ISIZE;
//      * give x when only bits changed that the format ignores: MTIME, XFL, OS, the FTEXT flag;
//      * otherwise (the DEFLATE data, the FHCRC/FEXTRA/FNAME/FCOMMENT flags) throw or give x.
//        A change there can still decode to x, for example in the padding bits after the last
//        block, and then CRC-32 and ISIZE agree; any other content fails them. The one way out,
//        content of another CRC-32 collision of the same length, is not within a fuzzer's reach.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "fuzz_check.hpp"
#include "velquorra/error.hpp"
#include "velquorra/helpers.hpp"

namespace {

using velquorra::Bytes;
using velquorra::helpers::gunzip;
using velquorra::helpers::gzip;

constexpr std::size_t kHeaderSize = 10;
constexpr std::size_t kTrailerSize = 8;
constexpr std::size_t kFlagByte = 3;
constexpr std::uint8_t kReservedFlags = 0xe0;
constexpr std::uint8_t kTextFlag = 0x01;

std::optional<Bytes> try_gunzip(std::span<const std::uint8_t> stream) {
  try {
    return gunzip(stream);
  } catch (const velquorra::Error&) {
    return std::nullopt;
  }
}

std::optional<Bytes> try_gunzip(std::span<const std::uint8_t> stream, std::size_t maximum) {
  try {
    return gunzip(stream, maximum);
  } catch (const velquorra::Error&) {
    return std::nullopt;
  }
}

Bytes joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

void check_any_bytes(const Bytes& input) {
  const std::optional<Bytes> content = try_gunzip(input);
  if (!content) return;
  FUZZ_CHECK(try_gunzip(input, content->size()) == content);
  if (!content->empty()) FUZZ_CHECK(!try_gunzip(input, content->size() - 1).has_value());
  const Bytes tail = {'v', 'e', 'l', 'q', 'u', 'o', 'r', 'r', 'a'};
  FUZZ_CHECK(try_gunzip(joined(input, gzip(tail))) == joined(*content, tail));
}

// How a change to the bits `mask` of the byte at `position` of a gzip member must show.
enum class Change { kDetected, kIgnored, kEither };

Change change_at(std::size_t position, std::uint8_t mask, std::size_t stream_size) {
  if (position < kFlagByte || position >= stream_size - kTrailerSize) return Change::kDetected;
  if (position == kFlagByte) {
    if ((mask & kReservedFlags) != 0) return Change::kDetected;
    return mask == kTextFlag ? Change::kIgnored : Change::kEither;
  }
  return position < kHeaderSize ? Change::kIgnored : Change::kEither;
}

void check_altered_stream(FuzzedDataProvider& input) {
  const auto flips = input.ConsumeIntegralInRange<int>(0, 4);
  std::vector<std::pair<std::uint16_t, std::uint8_t>> edits;
  for (int i = 0; i < flips; ++i) {
    const auto position = input.ConsumeIntegral<std::uint16_t>();
    edits.emplace_back(position, input.ConsumeIntegral<std::uint8_t>());
  }
  const auto cut = input.ConsumeIntegral<std::uint16_t>();
  const bool cut_short = input.ConsumeBool();
  const Bytes original = input.ConsumeRemainingBytes<std::uint8_t>();

  const Bytes stream = gzip(original);
  FUZZ_CHECK(stream.size() >= kHeaderSize + kTrailerSize && stream[kFlagByte] == 0);
  Bytes altered = stream;
  for (const auto& [position, mask] : edits) altered[position % altered.size()] ^= mask;
  if (cut_short) altered.resize(1 + cut % (altered.size() - 1));

  bool detected = cut_short;
  bool only_ignored = !cut_short;
  for (std::size_t i = 0; i < altered.size(); ++i) {
    const auto mask = static_cast<std::uint8_t>(altered[i] ^ stream[i]);
    if (mask == 0) continue;
    const Change change = change_at(i, mask, stream.size());
    detected = detected || change == Change::kDetected;
    only_ignored = only_ignored && change == Change::kIgnored;
  }

  const std::optional<Bytes> content = try_gunzip(altered);
  if (detected) FUZZ_CHECK(!content.has_value());
  if (only_ignored) FUZZ_CHECK(content == original);
  FUZZ_CHECK(!content || *content == original);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes input(data, data + size);
  check_any_bytes(input);
  FUZZ_CHECK(gunzip(gzip(input)) == input);
  FuzzedDataProvider provider(data, size);
  check_altered_stream(provider);
  return 0;
}
