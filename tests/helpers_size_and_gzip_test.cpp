/*
 * Checks the size formatter against a fixed table and the gzip pair against generated text,
 * damaged streams and the system's gzip program. Inputs come from bytes_of for short literals and
 * from mixed_text for long ones, whose seed makes every run see the same bytes. Compressed data
 * then goes back through gunzip, either untouched, joined to a second member, altered by hand or
 * by way of the tool. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>

#include "support/node_folder.hpp"
#include "velquorra/error.hpp"
#include "velquorra/files.hpp"
#include "velquorra/helpers.hpp"

namespace velquorra::helpers {
namespace {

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
