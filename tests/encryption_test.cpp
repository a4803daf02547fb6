/*
 * Pins down AES in counter mode as CipherHelper offers it, the decimal text of its 128-bit nonce,
 * and the hex codecs. An operation takes its keystream from the current nonce, then moves the
 * nonce on by whole 16-byte blocks, so encryption and decryption must start at the same value;
 * round trips here use a second helper for that reason. A randomized message carries an encrypted
 * 8-byte prefix before its content. The streaming forms reserve the nonces of the whole message at
 * the start and must match the one-call results byte for byte.
 */
#include "velquorra/encryption.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "internal/hex.hpp"
#include "support/error_text.hpp"
#include "velquorra/error.hpp"
#include "velquorra/hex.hpp"

namespace velquorra::encryption {
namespace {

using internal::hex_decode;
using internal::hex_encode;

// Gives 1, 2, 3 and so on, wrapping from 255 to 0 in longer data, so neighbouring bytes differ and
// a shifted or swapped piece shows up in a comparison.
Bytes bytes_counting(std::size_t length) {
  Bytes data(length);
  std::iota(data.begin(), data.end(), std::uint8_t{1});
  return data;
}

// 32 bytes, which selects AES-256; tests that need a shorter key take its leading 16 or 24 bytes.
Bytes fixed_key() { return hex_decode("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"); }

// Copies `length` bytes starting at `from`. Nothing checks the range, so from + length must not
// exceed data.size().
Bytes slice(const Bytes& data, std::size_t from, std::size_t length) {
  return Bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
               data.begin() + static_cast<std::ptrdiff_t>(from + length));
}

// NIST SP 800-38A, F.5.5 CTR-AES256.Encrypt: the whole 16-byte initial counter block is the nonce.
TEST(CipherHelperTest, MatchesTheNistCtrAes256Example) {
  const Bytes key = hex_decode("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const Bytes plaintext = hex_decode(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const std::string expected =
      "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
      "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6";
  // f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff as an integer, in decimal.
  const std::string initial_counter = "320270990202665973124521174155042619135";

  CipherHelper cipher(key, initial_counter);
  EXPECT_EQ(hex_encode(cipher.encrypt(plaintext)), expected);
  // The 64 bytes of plaintext are four blocks, so the nonce ends four higher: ...135 becomes
  // ...139.
  EXPECT_EQ(to_decimal(cipher.get_nonce()), "320270990202665973124521174155042619139");

  // The first helper has already moved past these blocks, so decryption needs a new one set back
  // to the initial counter.
  CipherHelper decrypting(key, nonce_from_decimal(initial_counter));
  EXPECT_EQ(decrypting.decrypt(hex_decode(expected)), plaintext);
}

// The counter is one 128-bit number: a carry out of the low 64 bits reaches the high ones.
TEST(CipherHelperTest, CounterCarriesAcrossSixtyFourBits) {
  const Nonce low_half_full = (Nonce{1} << 64) - 1;
  CipherHelper across(fixed_key(), low_half_full);
  // Encrypting zero bytes yields the bare keystream. The first block uses counter 2^64 - 1 and the
  // second must use 2^64; with the carry lost it would use 0 and differ from second_block.
  const Bytes both = across.encrypt(Bytes(32));
  CipherHelper second_block(fixed_key(), low_half_full + 1);
  EXPECT_EQ(slice(both, 16, 16), second_block.encrypt(Bytes(16)));
}

TEST(CipherHelperTest, NonceAdvancesByTheBlocksConsumed) {
  struct Case {
    std::size_t content_length;
    bool randomize;
    std::size_t ciphertext_length;
    unsigned encrypt_advance;
    unsigned decrypt_advance;
  };
  // Encryption rounds prefix and content up together, while decryption counts one block for the
  // prefix and rounds up the content separately. For 100 randomized bytes, encryption advances by
  // 108 / 16 rounded up, which is 7, and decryption by 1 plus 100 / 16 rounded up, which is 8. The
  // two sides can therefore end at different nonces after the same randomized message, although
  // the content still round-trips.
  constexpr Case kCases[] = {
      {0, false, 0, 0, 0}, {1, false, 1, 1, 1},  {32, false, 32, 2, 2},  {0, true, 8, 1, 1},
      {8, true, 16, 1, 2}, {24, true, 32, 2, 3}, {100, true, 108, 7, 8},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.content_length << (c.randomize ? " randomized" : " plain"));
    const Nonce start = 1000;
    CipherHelper encrypting(fixed_key(), start);
    const Bytes content = bytes_counting(c.content_length);
    const Bytes ciphertext = encrypting.encrypt(content, c.randomize);
    EXPECT_EQ(ciphertext.size(), c.ciphertext_length);
    EXPECT_EQ(encrypting.get_nonce(), start + c.encrypt_advance);

    CipherHelper decrypting(fixed_key(), start);
    EXPECT_EQ(decrypting.decrypt(ciphertext, c.randomize), content);
    EXPECT_EQ(decrypting.get_nonce(), start + c.decrypt_advance);
  }
}

// move_nonce skips ahead without producing any output, and counts as encrypt does, not as decrypt
// does: 8 randomized bytes make 16 with the prefix and advance by 1, where decrypting such content
// advances by 2.
TEST(CipherHelperTest, MoveNonceCountsThePrefix) {
  struct Case {
    std::size_t length;
    bool randomize;
    unsigned advance;
  };
  constexpr Case kCases[] = {{16, false, 1}, {17, false, 2}, {8, true, 1}, {9, true, 2}, {0, false, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.length << (c.randomize ? " randomized" : " plain"));
    CipherHelper cipher(fixed_key(), 5);
    cipher.move_nonce(Bytes(c.length), c.randomize);
    EXPECT_EQ(cipher.get_nonce(), Nonce{5} + c.advance);
  }
}

TEST(CipherHelperTest, OperationsContinueOnlyAtBlockBoundaries) {
  const Bytes message = bytes_counting(42);
  const Bytes whole = CipherHelper(fixed_key(), 7).encrypt(message);

  CipherHelper aligned(fixed_key(), 7);
  // 32 bytes fill exactly the counter values 7 and 8, so the remaining 10 bytes start at 9, just
  // as they do inside the whole message.
  Bytes pieces = aligned.encrypt(slice(message, 0, 32));
  const Bytes rest = aligned.encrypt(slice(message, 32, 10));
  pieces.insert(pieces.end(), rest.begin(), rest.end());
  EXPECT_EQ(pieces, whole);

  // After 20 bytes the next operation starts at a fresh counter value (7 + 2), not inside the
  // block that the first one left half used.
  CipherHelper unaligned(fixed_key(), 7);
  EXPECT_EQ(unaligned.encrypt(slice(message, 0, 20)), slice(whole, 0, 20));
  // In the whole message, byte 20 is encrypted with the fifth keystream byte of counter 8. Here it
  // gets the first byte of counter 9, so a message may be split over separate calls only at
  // multiples of 16.
  EXPECT_NE(unaligned.encrypt(slice(message, 20, 10)), slice(whole, 20, 10));
  EXPECT_EQ(unaligned.get_nonce(), Nonce{7 + 3});
}

// Each byte in counter mode depends on its own keystream byte and not on earlier plaintext. With
// equal key and nonce, a different random prefix therefore changes just the first 8 bytes, and the
// 50 bytes of content encrypt identically.
TEST(CipherHelperTest, RandomizedEncryptionsDifferOnlyInThePrefix) {
  const Bytes content = bytes_counting(50);
  const Bytes first = CipherHelper(fixed_key(), 3).encrypt(content, true);
  const Bytes second = CipherHelper(fixed_key(), 3).encrypt(content, true);
  ASSERT_EQ(first.size(), content.size() + s_random_aes_bytes);
  EXPECT_NE(slice(first, 0, 8), slice(second, 0, 8));
  EXPECT_EQ(slice(first, 8, 50), slice(second, 8, 50));
}

TEST(CipherHelperTest, RoundTripsUnderEveryKeySize) {
  for (const std::size_t key_length : {16, 24, 32}) {
    for (const bool randomize : {false, true}) {
      // The lengths cover an empty message, both sides of a block boundary, and a message of many
      // blocks whose last one is partly filled.
      for (const std::size_t length : {0, 1, 15, 16, 17, 1000}) {
        SCOPED_TRACE(::testing::Message()
                     << key_length << "-byte key, " << length << " bytes, randomize " << randomize);
        const Bytes key = slice(fixed_key(), 0, key_length);
        const Bytes content = bytes_counting(length);
        const Bytes ciphertext = CipherHelper(key, 9).encrypt(content, randomize);
        EXPECT_EQ(CipherHelper(key, 9).decrypt(ciphertext, randomize), content);
      }
    }
  }
}

TEST(CipherHelperTest, KeySizeSelectsTheAesVariant) {
  // The same 16 leading key bytes under AES-128 and AES-256 must not give the same keystream.
  const Bytes key = fixed_key();
  // Leaving out the nonce starts both helpers at 0, so the key length is the one thing that
  // differs in how the blocks are made.
  EXPECT_NE(CipherHelper(slice(key, 0, 16)).encrypt(Bytes(16)), CipherHelper(key).encrypt(Bytes(16)));
}

TEST(CipherHelperTest, AbsentOrEmptyKeyIsANewRandomAes256Key) {
  // The key is generated in the constructor, so a caller who wants to decrypt later has to fetch
  // it with aes_key().
  const CipherHelper absent;
  const CipherHelper empty{Bytes{}, 4};
  EXPECT_EQ(absent.aes_key().size(), 32u);
  EXPECT_EQ(empty.aes_key().size(), 32u);
  EXPECT_NE(absent.aes_key(), empty.aes_key());
  EXPECT_EQ(absent.get_nonce(), 0u);
  EXPECT_EQ(empty.get_nonce(), 4u);
}

// A randomized message no longer than its prefix has no content. It gives an empty result, not an
// error, and still uses up the one counter value that decryption counts for the prefix.
TEST(CipherHelperTest, ShortRandomizedMessageDecryptsToNothing) {
  for (const std::size_t length : {0, 5, 8}) {
    SCOPED_TRACE(length);
    CipherHelper cipher(fixed_key(), 0);
    EXPECT_TRUE(cipher.decrypt(Bytes(length), true).empty());
    EXPECT_EQ(cipher.get_nonce(), 1u);
  }
}

TEST(CipherHelperTest, RefusesKeysOfOtherLengthsBeforeTheNonceMoves) {
  for (const std::size_t key_length : {1, 15, 17, 31, 33, 64}) {
    SCOPED_TRACE(key_length);
    // The constructor accepts a key of any length; the length is checked when the key is first
    // used. begin_encryption already throws itself, before any piece is passed in.
    CipherHelper cipher(Bytes(key_length, 7), 11);
    EXPECT_THROW(static_cast<void>(cipher.encrypt(Bytes(3))), CryptoError);
    EXPECT_THROW(static_cast<void>(cipher.decrypt(Bytes(3), true)), CryptoError);
    EXPECT_THROW(static_cast<void>(cipher.begin_encryption(3, true)), CryptoError);
    EXPECT_EQ(cipher.get_nonce(), 11u);
  }
}

TEST(CipherHelperTest, RefusesAKeystreamBeyondTheLastCounterValue) {
  // From 2^128 - 2 there is room for one block and the nonce after it; two blocks do not fit.
  const Nonce near_end = kMaxNonce - 1;
  CipherHelper cipher(fixed_key(), near_end);
  // 17 bytes need two blocks, which would put the nonce at 2^128. The randomized calls below also
  // need two: encryption handles 8 + 9 = 17 bytes, and decryption counts one block for the prefix
  // and one for the single byte after it.
  EXPECT_THROW(static_cast<void>(cipher.encrypt(Bytes(17))), CryptoError);
  EXPECT_THROW(static_cast<void>(cipher.encrypt(Bytes(9), true)), CryptoError);
  EXPECT_THROW(static_cast<void>(cipher.decrypt(Bytes(9), true)), CryptoError);
  EXPECT_THROW(cipher.move_nonce(Bytes(32), false), CryptoError);
  EXPECT_EQ(cipher.get_nonce(), near_end);

  EXPECT_EQ(cipher.encrypt(Bytes(16)).size(), 16u);
  EXPECT_EQ(cipher.get_nonce(), kMaxNonce);
  EXPECT_TRUE(cipher.encrypt(Bytes{}).empty()) << "an empty message needs no counter value";
  // Counter value 2^128 - 1 is itself never used for a block, because the nonce after it could not
  // be represented.
  EXPECT_THROW(static_cast<void>(cipher.encrypt(Bytes(1))), CryptoError);
  EXPECT_EQ(cipher.get_nonce(), kMaxNonce);
}

TEST(CipherHelperTest, NonceTextIsDecimal) {
  const std::string max_text = "340282366920938463463374607431768211455";
  EXPECT_EQ(nonce_from_decimal(max_text), kMaxNonce);
  EXPECT_EQ(to_decimal(kMaxNonce), max_text);
  EXPECT_EQ(to_decimal(0), "0");
  // Whitespace around the number is ignored, but the list below shows that whitespace inside it, a
  // sign or a 0x is refused.
  EXPECT_EQ(nonce_from_decimal(" 42\n"), 42u);
  EXPECT_EQ(CipherHelper(fixed_key(), "17").get_nonce(), 17u);
  // A signed number is checked before it becomes a nonce; plain conversion to an unsigned 128-bit
  // value would turn -1 into the largest nonce.
  EXPECT_THROW(CipherHelper(fixed_key(), std::int64_t{-1}), CryptoError);
  EXPECT_EQ(CipherHelper(fixed_key(), std::int64_t{9}).get_nonce(), 9u);
  for (const char* bad : {"", " ", "-1", "+1", "12a", "0x10", "1 2", "340282366920938463463374607431768211456"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(static_cast<void>(nonce_from_decimal(bad)), CryptoError);
    EXPECT_THROW(CipherHelper(fixed_key(), std::string_view(bad)), CryptoError);
  }
}

TEST(CipherHelperTest, NonceTextIsParsedWithoutAnErrorAndTheThrowingFormSaysWhatIsWrong) {
  EXPECT_EQ(parse_nonce("340282366920938463463374607431768211455"), kMaxNonce);
  EXPECT_EQ(parse_nonce("\t7 "), Nonce{7});
  struct Case {
    const char* text;
    const char* error;
  };
  // The two messages show different text: the one for a malformed number quotes the input as
  // given, spaces included, while the one for an oversized number shows it trimmed and without
  // quotes. In the last case the 38 digits before the x still fit in 128 bits, so the x is what
  // gets reported.
  const Case cases[] = {
      {"", "nonce is not a decimal number: \"\""},
      {" 12a ", "nonce is not a decimal number: \" 12a \""},
      {"-1", "nonce is not a decimal number: \"-1\""},
      {" 340282366920938463463374607431768211456",
       "nonce does not fit in 128 bits: 340282366920938463463374607431768211456"},
      {"99999999999999999999999999999999999999999",
       "nonce does not fit in 128 bits: 99999999999999999999999999999999999999999"},
      // Digits read up to a value beyond 128 bits are reported as too large, whatever follows them.
      {"340282366920938463463374607431768211456x",
       "nonce does not fit in 128 bits: 340282366920938463463374607431768211456x"},
      {" 340282366920938463463374607431768211456 7 ",
       "nonce does not fit in 128 bits: 340282366920938463463374607431768211456 7"},
      {"34028236692093846346337460743176821145x6",
       "nonce is not a decimal number: \"34028236692093846346337460743176821145x6\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both forms must reject the same texts; parse_nonce reports failure by an empty result and
    // leaves the reason to nonce_from_decimal.
    EXPECT_EQ(parse_nonce(c.text), std::nullopt);
    EXPECT_EQ(testing::error_text_of<CryptoError>([&] { return nonce_from_decimal(c.text); }), c.error);
  }
}

TEST(HexTest, HexTextIsParsedWithoutAnErrorAndTheThrowingFormSaysWhereItIsWrong) {
  EXPECT_EQ(internal::parse_hex(" 00 Ff\n10"), (Bytes{0x00, 0xff, 0x10}));
  EXPECT_EQ(internal::parse_hex(""), Bytes{});
  struct Case {
    const char* text;
    const char* error;
  };
  // Positions count from 0 and include whitespace, so the x in "00 x0" is at 3. Whitespace may
  // separate bytes but not the two digits of one: "a bc" already fails at the space after the a.
  const Case cases[] = {
      {"abc", "invalid hexadecimal text: odd number of digits at position 2"},
      {"a bc", "invalid hexadecimal text: odd number of digits at position 1"},
      {"0g", "invalid hexadecimal text: non-hexadecimal character at position 1"},
      {"00 x0", "invalid hexadecimal text: non-hexadecimal character at position 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(internal::parse_hex(c.text), std::nullopt);
    EXPECT_EQ(testing::error_text_of<CryptoError>([&] { return hex_decode(c.text); }), c.error);
  }
}

TEST(HexTest, PublicCodecRoundTripsAndSaysWhereTextIsWrong) {
  // All 256 byte values, so the round trip covers every pair of digits. Encoding writes lowercase,
  // while parsing takes either case.
  const Bytes all_bytes = [] {
    Bytes bytes(256);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
  }();
  const std::string text = hex::encode(all_bytes);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  EXPECT_EQ(text.substr(text.size() - 4), "feff");
  EXPECT_EQ(hex::parse(text), all_bytes);
  EXPECT_EQ(hex::decode(" 0A\tbC "), (Bytes{0x0a, 0xbc}));
  EXPECT_EQ(hex::parse("0a b"), std::nullopt);
  EXPECT_EQ(testing::error_text_of<Error>([] { return hex::decode("0a b"); }),
            "invalid hexadecimal text: odd number of digits at position 3");
}

TEST(CipherHelperTest, PiecesOfOneDecryptionEqualTheWholeAndCannotOverrun) {
  const Bytes content = bytes_counting(100);
  const Bytes randomized = CipherHelper(fixed_key(), 21).encrypt(content, true);
  for (const bool prefixed : {true, false}) {
    // Pieces of 1, 2, 3, ... bytes: some end inside the prefix, one straddles its end.
    for (const std::size_t first_piece : {std::size_t{1}, std::size_t{5}, std::size_t{8}, std::size_t{13}}) {
      SCOPED_TRACE(::testing::Message() << "prefixed " << prefixed << ", first piece " << first_piece);
      CipherHelper whole(fixed_key(), 21);
      const Bytes expected = whole.decrypt(randomized, prefixed);
      CipherHelper streaming(fixed_key(), 21);
      // The total length, prefix included, must be known here, since the nonce moves for the whole
      // message at once: from 21 to 29 when 100 bytes of content follow a prefix, and to 28 when
      // all 108 bytes count as content.
      auto decryption = streaming.begin_decryption(randomized.size(), prefixed);
      EXPECT_EQ(streaming.get_nonce(), whole.get_nonce()) << "the nonce moves as decrypt() moves it";
      Bytes streamed;
      for (std::size_t from = 0, piece = first_piece; from < randomized.size(); from += piece, ++piece) {
        // The last piece is cut to what is left. Starting at 13, the pieces 13 to 18 cover 93
        // bytes, and the next one shrinks from 19 to 15.
        piece = std::min(piece, randomized.size() - from);
        Bytes out(piece);
        // The returned span, not `out`, holds the content, because prefix bytes are dropped. With
        // a first piece of 5 it is empty, and the next piece of 6 bytes yields 3.
        const std::span<std::uint8_t> plaintext = decryption.next(std::span(randomized).subspan(from, piece), out);
        streamed.insert(streamed.end(), plaintext.begin(), plaintext.end());
      }
      EXPECT_EQ(streamed, expected);
      EXPECT_EQ(decryption.remaining(), 0u);
      Bytes one(1);
      // The announced length is a hard limit: one byte more would need keystream that was never
      // reserved for this message.
      EXPECT_THROW(decryption.next(one, one), CryptoError);
    }
  }
}

TEST(CipherHelperTest, PiecesOfOneEncryptionEqualTheWholeAndCannotOverrun) {
  const Bytes content = bytes_counting(100);
  CipherHelper streaming(fixed_key(), 21);
  auto encryption = streaming.begin_encryption(content.size(), true);
  EXPECT_EQ(streaming.get_nonce(), Nonce{21 + 7}) << "the whole message is reserved at the start";
  // prefix() is already encrypted and has to be sent before the content; next() returns none of
  // it.
  Bytes streamed(encryption.prefix().begin(), encryption.prefix().end());
  for (std::size_t from = 0; from < content.size();) {
    // 13 is no multiple of 16, so pieces end inside blocks. Unlike separate encrypt() calls,
    // next() carries on within a half-used block; seven pieces of 13 and one of 9 make up the 100
    // bytes.
    const std::size_t piece = std::min<std::size_t>(13, content.size() - from);
    Bytes out(piece);
    encryption.next(std::span(content).subspan(from, piece), out);
    streamed.insert(streamed.end(), out.begin(), out.end());
    from += piece;
  }
  EXPECT_EQ(encryption.remaining(), 0u);
  Bytes one(1);
  EXPECT_THROW(encryption.next(one, one), CryptoError);

  // The prefix is random; with it known, the one-call encryption of prefix and content agrees.
  const Bytes prefix = CipherHelper(fixed_key(), 21).decrypt(slice(streamed, 0, 8));
  Bytes prefixed = prefix;
  prefixed.insert(prefixed.end(), content.begin(), content.end());
  // Also without the flag, since the prefix is already in the input and a second random one would
  // make the result differ.
  EXPECT_EQ(CipherHelper(fixed_key(), 21).encrypt(prefixed), streamed);
}

}  // namespace
}  // namespace velquorra::encryption
