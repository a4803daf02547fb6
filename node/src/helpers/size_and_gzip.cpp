// Size formatting for the reports, and gzip of byte strings in memory.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string>

#include "velquorra/error.hpp"
#include "velquorra/helpers.hpp"

namespace velquorra::helpers {
namespace {

constexpr std::array<std::string_view, 6> kSizeUnits = {"Bytes", "KiloBytes", "MegaBytes", "GB", "TB", "PB"};

// zlib counts in 32 bits; larger buffers go through in slices of this size.
constexpr std::size_t kZlibSlice = std::size_t{1} << 30;

uInt slice_of(std::size_t remaining) { return static_cast<uInt>(std::min(remaining, kZlibSlice)); }

// A z_stream with the gzip wrapper (windowBits 15 + 16) in one direction, ended whatever happens.
// Compressing writes the header without name or comment; decompressing accepts gzip members only,
// not zlib or raw streams.
class GzipStream {
 public:
  enum class Direction { kCompress, kDecompress };

  explicit GzipStream(Direction direction) : direction_(direction) {
    const int code = compressing() ? deflateInit2(&stream_, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY)
                                   : inflateInit2(&stream_, 15 + 16);
    if (code != Z_OK) fail(compressing() ? "cannot start gzip compression" : "cannot start gzip decompression", code);
  }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;
  ~GzipStream() { static_cast<void>(compressing() ? deflateEnd(&stream_) : inflateEnd(&stream_)); }

  // One deflate or inflate call over `input` from `consumed` on and into `output` from `produced`
  // on, at most one slice of each; both positions move by what the call took and gave. Returns
  // zlib's code.
  int step(std::span<const std::uint8_t> input, std::size_t& consumed, Bytes& output, std::size_t& produced,
           int flush) {
    const uInt in_slice = slice_of(input.size() - consumed);
    const uInt out_slice = slice_of(output.size() - produced);
    stream_.next_in = const_cast<Bytef*>(input.data() + consumed);
    stream_.avail_in = in_slice;
    stream_.next_out = output.data() + produced;
    stream_.avail_out = out_slice;
    const int code = compressing() ? deflate(&stream_, flush) : inflate(&stream_, flush);
    consumed += in_slice - stream_.avail_in;
    produced += out_slice - stream_.avail_out;
    return code;
  }

  // The most that compressing `length` bytes can give.
  [[nodiscard]] std::size_t compressed_bound(std::size_t length) { return deflateBound(&stream_, length); }
  // True when the last step left room in its output slice.
  [[nodiscard]] bool had_output_room() const { return stream_.avail_out != 0; }
  // Makes ready for the next gzip member, which must start with its own header.
  void start_next_member() { static_cast<void>(inflateReset(&stream_)); }

  [[noreturn]] void fail(std::string_view what, int code) const {
    throw Error(std::string(what) + ": " + (stream_.msg != nullptr ? stream_.msg : zError(code)));
  }

 private:
  [[nodiscard]] bool compressing() const { return direction_ == Direction::kCompress; }

  Direction direction_;
  z_stream stream_{};
};

[[noreturn]] void throw_too_large(std::size_t maximum) {
  throw Error("gzip content exceeds the maximum of " + std::to_string(maximum) + " bytes");
}

}  // namespace

std::string human_readable_file_size(std::int64_t bytes) {
  auto value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < kSizeUnits.size()) {
    value /= 1024;
    ++unit;
  }
  // to_chars rounds the exact binary value, ties to even, whatever the locale.
  std::array<char, 64> digits{};
  char* const end = std::to_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed, 2).ptr;
  std::string number(digits.data(), end);
  number.erase(number.find_last_not_of('0') + 1);
  if (number.ends_with('.')) number.pop_back();
  return number + " " + std::string(kSizeUnits[unit]);
}

Bytes gzip(std::span<const std::uint8_t> data) {
  GzipStream deflater(GzipStream::Direction::kCompress);
  Bytes compressed(deflater.compressed_bound(data.size()));
  std::size_t consumed = 0;
  std::size_t produced = 0;
  for (int code = Z_OK; code != Z_STREAM_END;) {
    const bool last_input = data.size() - consumed <= kZlibSlice;
    code = deflater.step(data, consumed, compressed, produced, last_input ? Z_FINISH : Z_NO_FLUSH);
    if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) deflater.fail("gzip compression failed", code);
    if (produced == compressed.size() && code != Z_STREAM_END) compressed.resize(compressed.size() * 2);
  }
  compressed.resize(produced);
  compressed.shrink_to_fit();  // the bound is far above what text compresses to
  return compressed;
}

Bytes gunzip(std::span<const std::uint8_t> bytes_obj) { return gunzip(bytes_obj, kGunzipDefaultMaximum); }

Bytes gunzip(std::span<const std::uint8_t> bytes_obj, std::size_t maximum) {
  Bytes content;
  if (bytes_obj.empty()) return content;
  GzipStream inflater(GzipStream::Direction::kDecompress);
  // The buffer grows to one byte past the maximum and no further: a stream that fills that byte
  // holds too much, and the rest of it is never inflated.
  const std::size_t limit = maximum == std::numeric_limits<std::size_t>::max() ? maximum : maximum + 1;
  content.resize(std::min(limit, std::max<std::size_t>(bytes_obj.size() * 4, std::size_t{1} << 16)));
  std::size_t consumed = 0;
  std::size_t produced = 0;
  for (;;) {
    if (produced == content.size()) {
      if (produced == limit) throw_too_large(maximum);
      // Reserved first: resize() alone would take room for twice the old size, past the limit.
      const std::size_t grown = content.size() <= limit / 2 ? content.size() * 2 : limit;
      content.reserve(grown);
      content.resize(grown);
    }
    const int code = inflater.step(bytes_obj, consumed, content, produced, Z_NO_FLUSH);
    if (code == Z_STREAM_END) {
      if (consumed == bytes_obj.size()) break;
      inflater.start_next_member();
    } else if (code == Z_BUF_ERROR && inflater.had_output_room()) {
      throw Error("gzip stream is cut short");
    } else if (code != Z_OK && code != Z_BUF_ERROR) {
      inflater.fail("not a valid gzip stream", code);
    }
  }
  if (produced > maximum) throw_too_large(maximum);
  content.resize(produced);
  if (content.capacity() - produced > produced / 4) content.shrink_to_fit();
  return content;
}

}  // namespace velquorra::helpers
