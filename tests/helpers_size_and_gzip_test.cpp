#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <random>
#include <vector>

#include "support/node_folder.hpp"
#include "velquorra/error.hpp"
#include "velquorra/files.hpp"
#include "velquorra/helpers.hpp"

// The largest block asked of operator new while a test records it, so that a test can see how far
// a buffer grew, which the result (trimmed to its content) no longer shows. zlib's own state
// comes from malloc and is not counted.
namespace {
bool g_recording_allocations = false;
std::size_t g_largest_allocation = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (g_recording_allocations) g_largest_allocation = std::max(g_largest_allocation, size);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
// GCC takes free() in these replacements for a mismatch with the operator new they replace.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t /*size*/) noexcept { std::free(block); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace velquorra::helpers {
namespace {

// The largest block that `operation` asked of operator new.
std::size_t largest_allocation_of(const std::function<void()>& operation) {
  g_largest_allocation = 0;
  g_recording_allocations = true;
  try {
    operation();
  } catch (...) {
    g_recording_allocations = false;
    throw;
  }
  g_recording_allocations = false;
  return g_largest_allocation;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Text that compresses the way logs and sources do: words, numbers and line breaks.
Bytes mixed_text(std::size_t size, unsigned seed) {
  static constexpr std::string_view kWords[] = {"node", "finger", "swicharoo", "address", "= ",   "{",  "}",
                                                "\n",   "0x1f",   "version",   "; ",      "peer", "42", "data/local/"};
  std::mt19937 random(seed);
  Bytes text;
  // The last round starts at size - 1 at most and adds up to 11 bytes of word and 5 digits, so 16
  // spare bytes rule out a reallocation.
  text.reserve(size + 16);
  while (text.size() < size) {
    const std::string_view word = kWords[random() % std::size(kWords)];
    text.insert(text.end(), word.begin(), word.end());
    if (random() % 7 == 0) {
      const std::string number = std::to_string(random() % 100000);
      text.insert(text.end(), number.begin(), number.end());
    }
  }
  // Cuts off what the last word or number wrote past the requested size.
  text.resize(size);
  return text;
}

// One gzip member of `length` zero bytes, compressed by zlib as it goes, so that the test never
// holds the content it claims: about a thousandth of `length`.
Bytes gzip_of_zeros(std::size_t length) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    ADD_FAILURE() << "deflateInit2 failed";
    return {};
  }
  std::vector<Bytef> zeros(std::size_t{1} << 20);
  std::vector<Bytef> chunk(std::size_t{1} << 16);
  Bytes member;
  std::size_t left = length;
  int code = Z_OK;
  while (code != Z_STREAM_END) {
    const std::size_t slice = std::min(left, zeros.size());
    left -= slice;
    stream.next_in = zeros.data();
    stream.avail_in = static_cast<uInt>(slice);
    do {
      stream.next_out = chunk.data();
      stream.avail_out = static_cast<uInt>(chunk.size());
      code = deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      member.insert(member.end(), chunk.data(), stream.next_out);
    } while (stream.avail_out == 0 || (left == 0 && code != Z_STREAM_END));
  }
  deflateEnd(&stream);
  return member;
}

// `member` written `count` times one after the other.
Bytes repeated(const Bytes& member, std::size_t count) {
  Bytes stream;
  stream.reserve(member.size() * count);
  for (std::size_t i = 0; i < count; ++i) stream.insert(stream.end(), member.begin(), member.end());
  return stream;
}

Bytes joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(HumanReadableFileSizeTest, PicksTheUnitThenRoundsHalfToEven) {
  constexpr std::int64_t kKi = 1024;
  // Covers both sides of each early unit step. PB is the last unit, so larger values keep counting
  // in it: 2^60 gives 1024 PB. Trailing zeros are dropped, so 102405 bytes, about 100.005 units,
  // print as 100.
  const std::pair<std::int64_t, std::string_view> kCases[] = {
      {0, "0 Bytes"},
      {1, "1 Bytes"},
      {1023, "1023 Bytes"},
      {1024, "1 KiloBytes"},
      {1152, "1.12 KiloBytes"},  // 1.125: the tie goes to the even digit
      {1408, "1.38 KiloBytes"},  // 1.375
      {1536, "1.5 KiloBytes"},
      {10240, "10 KiloBytes"},
      {1048064, "1023.5 KiloBytes"},
      {1048575, "1024 KiloBytes"},  // the unit is chosen before the rounding
      {1048576, "1 MegaBytes"},
      {3 * kKi * kKi * kKi, "3 GB"},
      {5 * kKi * kKi * kKi * kKi, "5 TB"},
      {kKi * kKi * kKi * kKi * kKi, "1 PB"},
      {kKi * kKi * kKi * kKi * kKi * kKi, "1024 PB"},
      {std::numeric_limits<std::int64_t>::max(), "8192 PB"},
      {100 * kKi + 5, "100 KiloBytes"},
  };
  for (const auto& [bytes, expected] : kCases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(human_readable_file_size(bytes), expected);
  }
}

TEST(GzipTest, RoundTripsEmptySmallAndLargeData) {
  for (const Bytes& data : {Bytes{}, bytes_of("x"), mixed_text(3 * 1024 * 1024 + 7, 1)}) {
    SCOPED_TRACE(data.size());
    const Bytes compressed = gzip(data);
    // A 10-byte header plus an 8-byte trailer make 18. The assertion ends the test before the
    // fixed indexes below could run past a shorter result.
    ASSERT_GE(compressed.size(), 18u) << "header and trailer at least";
    EXPECT_EQ(compressed[0], 0x1f);
    EXPECT_EQ(compressed[1], 0x8b);
    EXPECT_EQ(compressed[2], 8) << "DEFLATE";
    EXPECT_EQ(compressed[3], 0) << "no file name, comment or extra field";
    EXPECT_EQ(compressed[8], 2) << "the maximum compression flag of level 9";
    EXPECT_TRUE(gunzip(compressed) == data);
  }
  // No input at all counts as zero members, not as a cut header, so it gives empty data instead of
  // an error.
  EXPECT_TRUE(gunzip(Bytes{}).empty());
}

TEST(GzipTest, MembersOneAfterAnotherAreJoined) {
  const Bytes first = mixed_text(100000, 2);
  const Bytes second = bytes_of("second member");
  Bytes stream = gzip(first);
  const Bytes more = gzip(second);
  stream.insert(stream.end(), more.begin(), more.end());
  Bytes joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  EXPECT_TRUE(gunzip(stream) == joined);
}

TEST(GzipTest, DamagedStreamsAreErrorsWithoutPartialResults) {
  const Bytes good = gzip(mixed_text(50000, 3));
  Bytes cut(good.begin(), good.end() - 1);
  Bytes bad_crc = good;
  // The trailer holds the CRC-32 in four bytes and then the length in four, so the eighth byte
  // from the end belongs to the CRC.
  bad_crc[bad_crc.size() - 8] ^= 0x01;
  Bytes bad_length = good;
  // The length is stored low byte first; this flips its highest byte, turning 50000 into 16827216.
  bad_length[bad_length.size() - 1] ^= 0x01;
  Bytes trailing = good;
  trailing.push_back(0);
  const Bytes zlib_not_gzip = {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
  struct Case {
    const char* what;
    Bytes input;
  };
  const Case kCases[] = {
      {"cut by one byte", cut},
      {"cut inside the header", Bytes(good.begin(), good.begin() + 5)},
      {"CRC-32 does not match", bad_crc},
      {"length does not match", bad_length},
      {"a byte after the member", trailing},
      {"no gzip header", bytes_of("plain text, not gzip")},
      {"a zlib stream", zlib_not_gzip},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(static_cast<void>(gunzip(c.input)), Error);
  }
}

// Streams of a hundred KiB to a MiB that claim up to a GiB end in an Error once the content passes the
// maximum, instead of taking the memory they claim.
TEST(GzipTest, BombsEndInAnErrorAtTheDefaultMaximum) {
  const Bytes one_mebibyte = gzip_of_zeros(std::size_t{1} << 20);
  struct Case {
    const char* what;
    Bytes stream;
  };
  const Case kCases[] = {
      {"one member of 65 MiB", gzip_of_zeros(std::size_t{65} << 20)},
      {"a thousand members of 1 MiB each", repeated(one_mebibyte, 1000)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(static_cast<void>(gunzip(c.stream)), Error);
  }
}

TEST(GzipTest, TheMaximumIsExactWhereverTheMembersEnd) {
  constexpr std::size_t kDefault = kGunzipDefaultMaximum;
  constexpr std::size_t kMebibyte = std::size_t{1} << 20;
  static_assert(kDefault % kMebibyte == 0);
  const Bytes up_to_the_default = repeated(gzip_of_zeros(kMebibyte), kDefault / kMebibyte);
  const Bytes empty_member = gzip(Bytes{});
  struct Case {
    const char* what;
    Bytes stream;
    std::optional<std::size_t> maximum;  // nothing: the default
    std::size_t content;
  };
  const std::vector<Case> cases = {
      {"the default maximum", up_to_the_default, std::nullopt, kDefault},
      {"one byte past the default maximum", joined(up_to_the_default, gzip_of_zeros(1)), std::nullopt, kDefault + 1},
      {"the caller's maximum", gzip_of_zeros(1000), 1000, 1000},
      {"one byte past the caller's maximum", gzip_of_zeros(1001), 1000, 1001},
      {"members that add up to the maximum", repeated(gzip_of_zeros(250), 4), 1000, 1000},
      {"members that add up to one byte past it", joined(repeated(gzip_of_zeros(250), 4), gzip_of_zeros(1)), 1000,
       1001},
      {"an empty member after the maximum is reached", joined(gzip_of_zeros(1000), empty_member), 1000, 1000},
      {"a maximum of 0 and empty members", repeated(empty_member, 3), 0, 0},
      {"a maximum of 0 and one byte", gzip(bytes_of("x")), 0, 1},
      {"a maximum far above the content", gzip_of_zeros(5000), std::numeric_limits<std::size_t>::max(), 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t maximum = c.maximum.value_or(kDefault);
    const auto decompress = [&c] { return c.maximum ? gunzip(c.stream, *c.maximum) : gunzip(c.stream); };
    if (c.content <= maximum) {
      const Bytes content = decompress();
      EXPECT_EQ(content.size(), c.content);
      EXPECT_TRUE(std::all_of(content.begin(), content.end(), [](std::uint8_t byte) { return byte == 0; }));
    } else {
      EXPECT_THROW(static_cast<void>(decompress()), Error);
    }
  }
}

// The output buffer grows by doubling, and its last step is cut to one byte past the maximum: the
// memory taken is that, not the doubled size, whether the content fits or is refused.
TEST(GzipTest, TheOutputNeverTakesMoreThanOneBytePastTheMaximum) {
  constexpr std::size_t kMebibyte = std::size_t{1} << 20;
  struct Case {
    const char* what;
    Bytes stream;
    std::optional<std::size_t> maximum;  // nothing: the default
    bool fits;
  };
  const std::vector<Case> cases = {
      {"content of exactly the caller's maximum", gzip_of_zeros(3 * kMebibyte), 3 * kMebibyte, true},
      {"content far past the caller's maximum", gzip_of_zeros(10 * kMebibyte), 3 * kMebibyte, false},
      {"content past the default maximum", gzip_of_zeros(kGunzipDefaultMaximum + kMebibyte), std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t maximum = c.maximum.value_or(kGunzipDefaultMaximum);
    bool refused = false;
    const std::size_t largest = largest_allocation_of([&c, &refused] {
      try {
        static_cast<void>(c.maximum ? gunzip(c.stream, *c.maximum) : gunzip(c.stream));
      } catch (const Error&) {
        refused = true;
      }
    });
    EXPECT_EQ(refused, !c.fits);
    EXPECT_LE(largest, maximum + 1);
  }
}

TEST(GzipTest, TheCallersMaximumKeepsOrdinaryResultsAndErrors) {
  const Bytes data = mixed_text(300000, 5);
  const Bytes stream = joined(gzip(data), gzip(bytes_of("tail")));
  EXPECT_TRUE(gunzip(stream, data.size() + 4) == joined(data, bytes_of("tail")));
  EXPECT_TRUE(gunzip(Bytes{}, 0).empty());
  const Bytes cut(stream.begin(), stream.end() - 1);
  EXPECT_THROW(static_cast<void>(gunzip(cut, data.size() + 4)), Error);
  EXPECT_THROW(static_cast<void>(gunzip(bytes_of("plain text"), 1000)), Error);
}

class GzipToolTest : public testing::NodeFolderTest {};

// The system's gzip reads what we write, and we read what it writes.
TEST_F(GzipToolTest, InteroperatesWithTheGzipTool) {
  const Bytes data = mixed_text(1 << 20, 4);
  const Bytes ours = gzip(data);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the shell command opens it.
  std::ofstream("ours.gz", std::ios::binary)
      .write(reinterpret_cast<const char*>(ours.data()), static_cast<std::streamsize>(ours.size()));
  ASSERT_EQ(std::system("gzip -d -c ours.gz > from_tool && gzip -9 -c from_tool > theirs.gz"), 0);
  EXPECT_TRUE(bytes_of(files::read_whole("from_tool")) == data);
  // Given a file argument, the tool stores its name in the header, so this also covers an optional
  // field that gzip() leaves out.
  EXPECT_TRUE(gunzip(bytes_of(files::read_whole("theirs.gz"))) == data);
}

}  // namespace
}  // namespace velquorra::helpers
