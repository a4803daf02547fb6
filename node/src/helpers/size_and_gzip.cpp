// Size formatting for the reports, and gzip of byte strings in memory.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>

#include "velquorra/error.hpp"
#include "velquorra/helpers.hpp"

namespace velquorra::helpers {
namespace {

constexpr std::array<std::string_view, 6> kSizeUnits = {"Bytes", "KiloBytes", "MegaBytes", "GB", "TB", "PB"};

// zlib counts in 32 bits; larger buffers go through in slices of this size.
constexpr std::size_t kZlibSlice = std::size_t{1} << 30;

uInt slice_of(std::size_t remaining) { return static_cast<uInt>(std::min(remaining, kZlibSlice)); }

[[noreturn]] void throw_zlib_error(std::string_view what, const z_stream& stream, int code) {
  throw Error(std::string(what) + ": " + (stream.msg != nullptr ? stream.msg : zError(code)));
}

// A z_stream set up for one direction, ended whatever happens.
class Deflater {
 public:
  Deflater() {
    // windowBits 15 + 16: a gzip wrapper, whose header zlib writes without name or comment.
    if (const int code = deflateInit2(&stream_, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY); code != Z_OK) {
      throw_zlib_error("cannot start gzip compression", stream_, code);
    }
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() { deflateEnd(&stream_); }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
};

class Inflater {
 public:
  Inflater() {
    // windowBits 15 + 16: gzip members only, not zlib or raw streams.
    if (const int code = inflateInit2(&stream_, 15 + 16); code != Z_OK) {
      throw_zlib_error("cannot start gzip decompression", stream_, code);
    }
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() { inflateEnd(&stream_); }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
};

}  // namespace

std::string human_readable_file_size(std::int64_t bytes) {
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < kSizeUnits.size()) {
    value /= 1024;
    ++unit;
  }
  // to_chars rounds the exact binary value, ties to even, whatever the locale.
  std::array<char, 64> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed, 2).ptr;
  std::string number(digits.data(), end);
  number.erase(number.find_last_not_of('0') + 1);
  if (number.ends_with('.')) number.pop_back();
  return number + " " + std::string(kSizeUnits[unit]);
}

Bytes gzip(std::span<const std::uint8_t> data) {
  Deflater deflater;
  z_stream& stream = deflater.stream();
  Bytes compressed(deflateBound(&stream, data.size()));
  std::size_t consumed = 0;
  std::size_t produced = 0;
  for (int code = Z_OK; code != Z_STREAM_END;) {
    const uInt in_slice = slice_of(data.size() - consumed);
    const uInt out_slice = slice_of(compressed.size() - produced);
    stream.next_in = const_cast<Bytef*>(data.data() + consumed);
    stream.avail_in = in_slice;
    stream.next_out = compressed.data() + produced;
    stream.avail_out = out_slice;
    const bool last_input = consumed + in_slice == data.size();
    code = deflate(&stream, last_input ? Z_FINISH : Z_NO_FLUSH);
    if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) throw_zlib_error("gzip compression failed", stream, code);
    consumed += in_slice - stream.avail_in;
    produced += out_slice - stream.avail_out;
    if (produced == compressed.size() && code != Z_STREAM_END) compressed.resize(compressed.size() * 2);
  }
  compressed.resize(produced);
  compressed.shrink_to_fit();  // the bound is far above what text compresses to
  return compressed;
}

Bytes gunzip(std::span<const std::uint8_t> bytes_obj) {
  Bytes content;
  if (bytes_obj.empty()) return content;
  Inflater inflater;
  z_stream& stream = inflater.stream();
  content.resize(std::max<std::size_t>(bytes_obj.size() * 4, std::size_t{1} << 16));
  std::size_t consumed = 0;
  std::size_t produced = 0;
  for (;;) {
    if (produced == content.size()) content.resize(content.size() * 2);
    const uInt in_slice = slice_of(bytes_obj.size() - consumed);
    const uInt out_slice = slice_of(content.size() - produced);
    stream.next_in = const_cast<Bytef*>(bytes_obj.data() + consumed);
    stream.avail_in = in_slice;
    stream.next_out = content.data() + produced;
    stream.avail_out = out_slice;
    const int code = inflate(&stream, Z_NO_FLUSH);
    consumed += in_slice - stream.avail_in;
    produced += out_slice - stream.avail_out;
    if (code == Z_STREAM_END) {
      if (consumed == bytes_obj.size()) break;
      inflateReset(&stream);  // another member follows, and must start with its own header
    } else if (code == Z_BUF_ERROR && stream.avail_out != 0) {
      throw Error("gzip stream is cut short");
    } else if (code != Z_OK && code != Z_BUF_ERROR) {
      throw_zlib_error("not a valid gzip stream", stream, code);
    }
  }
  content.resize(produced);
  if (content.capacity() - produced > produced / 4) content.shrink_to_fit();
  return content;
}

}  // namespace velquorra::helpers
