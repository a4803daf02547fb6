/*
 * Signs, verifies, encrypts and hashes with a shared 2048-bit fixture pair and with 1024-bit and
 * 4096-bit pairs generated on first use. The usual path is to feed the result of one operation to
 * its opposite, then repeat with one input changed. Known-answer tests write key and message to
 * files and run the openssl command, so that tool must be installed. Captured output tells calls
 * that warn about text input from calls that stay silent.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "internal/hex.hpp"
#include "support/capture.hpp"
#include "support/fixture_key.hpp"
#include "support/node_folder.hpp"
#include "velquorra/error.hpp"
#include "velquorra/files.hpp"
#include "velquorra/rsa_helper.hpp"

namespace velquorra::rsa_helper {
namespace {

using testing::CapturedOutput;
using testing::fixture_keypair;
using Lines = std::vector<std::string>;

constexpr std::string_view kTextWarning =
    "Warning: create_digest was called with non-bytes variable: auto encodes it to bytes";

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

const PrivateKey& private_key() { return fixture_keypair().first; }
const PublicKey& public_key() { return fixture_keypair().second; }

// A second pair, of another size: the operations work for any modulus.
const KeyPair& other_keypair() {
  // Generated on the first call and then shared by the tests that ask for it. The capture lasts as
  // long as the lambda and swallows the progress line of generate_rsa_keypair(), which could
  // otherwise land in a test's own captured output.
  static const KeyPair pair = [] {
    const CapturedOutput quiet;
    return generate_rsa_keypair(1024);
  }();
  return pair;
}

const KeyPair& keypair_4096() {
  static const KeyPair pair = [] {
    const CapturedOutput quiet;
    return generate_rsa_keypair(4096);
  }();
  return pair;
}

TEST(SignatureTest, VerifiesOnlyTheSignedMessageUnderTheMatchingKey) {
  const Bytes message = bytes_of("storage offer #17");
  const Bytes signature = create_digest(message, private_key());
  ASSERT_EQ(signature.size(), 256u) << "k bytes for a 2048-bit key";
  EXPECT_TRUE(verify_digest(message, public_key(), signature));
  EXPECT_TRUE(verify_digest(message, private_key().public_key(), signature));

  Bytes flipped = message;
  // The damaged copies differ from the original in one way each: bit 0 of message byte 3, the top
  // bit of signature byte 100, one byte less, one byte more.
  flipped[3] ^= 0x01;
  Bytes altered = signature;
  altered[100] ^= 0x80;
  const Bytes cut(signature.begin(), signature.end() - 1);
  Bytes longer = signature;
  longer.push_back(0);
  struct Case {
    const char* what;
    const Bytes& message;
    const PublicKey& key;
    const Bytes& signature;
  };
  const Bytes nothing;
  const Case kCases[] = {
      {"one bit of the message changed", flipped, public_key(), signature},
      {"another node's key", message, other_keypair().second, signature},
      {"signature cut short", message, public_key(), cut},
      {"signature one byte longer", message, public_key(), longer},
      {"signature altered", message, public_key(), altered},
      {"empty signature", message, public_key(), nothing},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Starts as true so that a call that throws, and therefore assigns nothing, fails the second
    // check as well as the first.
    bool verified = true;
    EXPECT_NO_THROW(verified = verify_digest(c.message, c.key, c.signature));
    EXPECT_FALSE(verified);
  }
}

TEST(SignatureTest, IsDeterministicAndTextIsSignedAsItsUtf8Bytes) {
  // Three of the 11 characters take two bytes in UTF-8, so the signed message has 14 bytes. Pure
  // ASCII would not reveal a wrong encoding.
  const std::string text = "grüße, nœud";
  CapturedOutput output;
  const Bytes from_bytes = create_digest(bytes_of(text), private_key());
  // The capture gathers the output of both calls, so this check has to come before the text call
  // prints its warning.
  EXPECT_EQ(output.text(), "") << "bytes need no warning";
  const Bytes from_text = create_digest(text, private_key());
  EXPECT_EQ(output.lines(), Lines{std::string(kTextWarning)});
  EXPECT_EQ(from_text, from_bytes);
  EXPECT_EQ(create_digest(bytes_of(text), private_key()), from_bytes);
}

TEST(SignatureTest, WorksForOtherKeySizes) {
  const auto& [private_1024, public_1024] = other_keypair();
  const Bytes message = bytes_of("small key");
  const Bytes signature = create_digest(message, private_1024);
  EXPECT_EQ(signature.size(), 128u);
  EXPECT_TRUE(verify_digest(message, public_1024, signature));
  EXPECT_EQ(prv_decrypt(private_1024, pub_encrypt(public_1024, message)), message);
}

// The same bytes the openssl tool makes: the standard RSASSA-PKCS1-v1_5 with SHA-512.
class KnownAnswerTest : public testing::NodeFolderTest {
 protected:
  static void write(const std::string& name, std::span<const std::uint8_t> content) {
    // The stream is a temporary that is destroyed at the end of the statement, so the file is
    // flushed and closed before openssl reads it.
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  }
  // The signature `openssl dgst -<hash> -sign` makes of `message` with the fixture key.
  static Bytes openssl_signature(std::string_view hash, const Bytes& message) {
    write("key.der", private_key().der());
    write("message", message);
    const std::string command =
        "openssl dgst -" + std::string(hash) + " -sign key.der -keyform DER -out signature message >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl dgst failed: " + command);
    return bytes_of(files::read_whole("signature"));
  }
};

TEST_F(KnownAnswerTest, SignatureIsOpensslsSha512Signature) {
  const Bytes message = bytes_of("known answer");
  EXPECT_EQ(create_digest(message, private_key()), openssl_signature("sha512", message));
}

TEST_F(KnownAnswerTest, LegacySignatureIsTheSha256SignatureOfTheHashTextAsANumber) {
  const Bytes message = bytes_of("legacy known answer");
  // Two hashes are at work: _sha() turns the message into 64 hex characters, and openssl hashes
  // that text again before it signs. Signing the raw 32-byte hash would give a different result.
  std::string expected = internal::hex_encode(openssl_signature("sha256", _sha(message)));
  // The legacy text is a number, so zeros in front vanish: "00a3" becomes "a3", and "0a3f" becomes
  // "a3f".
  expected.erase(0, expected.find_first_not_of('0'));
  EXPECT_EQ(text_of(create_digest_old(message, private_key())), "0x" + expected);
}

// About one signature in 256 starts with a zero byte: its text drops the leading zeros, and
// verification must pad the number back to k bytes.
TEST_F(KnownAnswerTest, LegacySignatureWithALeadingZeroByteKeepsNoZerosAndStillVerifies) {
  // The chance that 5000 signatures all start with a nonzero byte is about (255/256)^5000, some 3
  // in a billion.
  for (int attempt = 0; attempt < 5000; ++attempt) {
    const Bytes message = bytes_of("message " + std::to_string(attempt));
    const std::string legacy = text_of(create_digest_old(message, private_key()));
    // Two characters for "0x" and two digits for each of 255 bytes make 512. A first byte of 0x0a
    // still gives 511 digits, so a length of 513, and is passed over although one zero digit was
    // dropped.
    if (legacy.size() > 2 + 2 * 255) continue;  // no zero byte in front
    SCOPED_TRACE(legacy);
    std::string expected = internal::hex_encode(openssl_signature("sha256", _sha(message)));
    ASSERT_TRUE(expected.starts_with("00"));
    expected.erase(0, expected.find_first_not_of('0'));
    EXPECT_EQ(legacy, "0x" + expected);
    EXPECT_TRUE(verify_digest_old(message, public_key(), legacy));
    return;
  }
  FAIL() << "no signature with a leading zero byte in 5000 messages";
}

TEST(AddressSignatureTest, AddressStringJoinsTheFieldsWithUnderscores) {
  const std::string key_hex = public_key().hex();
  const Bytes address = _make_address_string("10.0.0.7", "46000", key_hex);
  // The address has 8 characters, the port 5, the two underscores between the fields 2 and "_end"
  // 4, which makes 19.
  EXPECT_EQ(address.size(), 19u + key_hex.size());
  EXPECT_EQ(text_of(address), "10.0.0.7_46000_" + key_hex + "_end");
  EXPECT_EQ(_make_address_string(bytes_of("10.0.0.7"), bytes_of("46000"), bytes_of(key_hex)), address);
  EXPECT_EQ(_make_address_string(bytes_of("10.0.0.7"), "46000", key_hex), address);
}

TEST(AddressSignatureTest, VerifiesTheAddressStringAsReceived) {
  const std::string key_hex = public_key().hex();
  CapturedOutput output;
  const Bytes digest = create_address_digest(private_key(), "10.0.0.7", "46000", key_hex);
  EXPECT_EQ(output.text(), "") << "the address string is bytes: no warning";
  EXPECT_EQ(digest, create_digest(_make_address_string("10.0.0.7", "46000", key_hex), private_key()));
  EXPECT_TRUE(verify_address_digest(_make_address_string("10.0.0.7", "46000", key_hex), digest, public_key()));
  EXPECT_FALSE(verify_address_digest(_make_address_string("10.0.0.7", "46001", key_hex), digest, public_key()));
  EXPECT_FALSE(
      verify_address_digest(_make_address_string("10.0.0.7", "46000", key_hex), digest, other_keypair().second));
}

TEST(EncryptionTest, RoundTripsAndNeverRepeats) {
  const Bytes message = bytes_of("a session key, say");
  const Bytes first = pub_encrypt(public_key(), message);
  const Bytes second = pub_encrypt(public_key(), message);
  EXPECT_EQ(first.size(), 256u);
  // The encryption padding is random, so ciphertexts of one message cannot be compared; the checks
  // below compare what they decrypt to.
  EXPECT_NE(first, second);
  EXPECT_EQ(prv_decrypt(private_key(), first), message);
  EXPECT_EQ(prv_decrypt(private_key(), second), message);
  EXPECT_TRUE(prv_decrypt(private_key(), pub_encrypt(public_key(), Bytes{})).empty());
}

TEST(EncryptionTest, CiphertextThatDoesNotDecryptIsAnError) {
  const Bytes ciphertext = pub_encrypt(public_key(), bytes_of("secret"));
  Bytes altered = ciphertext;
  altered[10] ^= 0x01;
  const Bytes cut(ciphertext.begin(), ciphertext.end() - 1);
  // Three kinds of failure: a damaged block, a block of 255 bytes, and a 256-byte block handed to
  // a key whose blocks have 128 bytes.
  EXPECT_THROW(static_cast<void>(prv_decrypt(private_key(), altered)), CryptoError);
  EXPECT_THROW(static_cast<void>(prv_decrypt(private_key(), cut)), CryptoError);
  EXPECT_THROW(static_cast<void>(prv_decrypt(other_keypair().first, ciphertext)), CryptoError);
}

TEST(EncryptionTest, MessageLimitIsTheModulusLessFortyTwoBytes) {
  const auto& [private_4096, public_4096] = keypair_4096();
  // A 4096-bit modulus has 512 bytes, and 512 - 42 = 470, so 471 is the first length refused. For
  // the 2048-bit key the limit is 256 - 42 = 214, and 256 - 41 = 215 is refused.
  const Bytes longest(470, 0x5a);
  const Bytes ciphertext = pub_encrypt(public_4096, longest);
  EXPECT_EQ(ciphertext.size(), 512u);
  EXPECT_EQ(prv_decrypt(private_4096, ciphertext), longest);
  EXPECT_THROW(static_cast<void>(pub_encrypt(public_4096, Bytes(471, 0x5a))), CryptoError);
  EXPECT_THROW(static_cast<void>(pub_encrypt(public_key(), Bytes(256 - 41, 0x5a))), CryptoError);
}

TEST(ShaTest, IsTheLowercaseHexOfSha256) {
  EXPECT_EQ(text_of(_sha("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(text_of(_sha("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  CapturedOutput output;
  EXPECT_EQ(_sha("grüße"), _sha(bytes_of("grüße")));
  EXPECT_EQ(output.text(), "") << "text is hashed without a warning";
}

TEST(LegacySignatureTest, IsHexTextThatVerifiesOnlyForItsMessage) {
  const Bytes message = bytes_of("old peer");
  const Bytes legacy = create_digest_old(message, private_key());
  const std::string text = text_of(legacy);
  ASSERT_TRUE(text.starts_with("0x"));
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef", 2), std::string::npos) << text;

  EXPECT_TRUE(verify_digest_old(message, public_key(), legacy));
  EXPECT_TRUE(verify_digest_old(message, public_key(), text.substr(2))) << "the prefix is optional";
  std::string upper = text;
  // This raises the prefix too, so "0X" is covered as well. The cast to unsigned char is needed
  // because toupper() is undefined for negative char values other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(verify_digest_old(message, public_key(), upper)) << "digits of either case";
  EXPECT_TRUE(verify_digest_old("old peer", public_key(), legacy)) << "text is its UTF-8 bytes";

  EXPECT_FALSE(verify_digest_old(bytes_of("old peek"), public_key(), legacy));
  EXPECT_FALSE(verify_digest_old(message, other_keypair().second, legacy));
  // 600 digits are 300 bytes, more than the key's 256. The 512 digits of the next case fit
  // exactly, but their value, 2^2048 - 1, is not below any 2048-bit modulus. These cases, like the
  // minus sign and the zero, must give false and not an exception.
  EXPECT_FALSE(verify_digest_old(message, public_key(), "0x" + std::string(600, 'f'))) << "longer than k bytes";
  EXPECT_FALSE(verify_digest_old(message, public_key(), "0x" + std::string(512, 'f'))) << "not below the modulus";
  EXPECT_FALSE(verify_digest_old(message, public_key(), "-" + text));
  EXPECT_FALSE(verify_digest_old(message, public_key(), "0x0"));
}

TEST(LegacySignatureTest, TextIsSignedAfterTheWarning) {
  CapturedOutput output;
  const Bytes from_text = create_digest_old("old peer", private_key());
  EXPECT_EQ(output.lines(), Lines{std::string(kTextWarning)});
  EXPECT_EQ(from_text, create_digest_old(bytes_of("old peer"), private_key()));
}

TEST(LegacySignatureTest, DigestThatIsNotHexadecimalIsAnError) {
  // Unlike a number that merely fails to verify, these texts must throw: "0x" has no digits after
  // its prefix, and "12 34" has a space between its digits.
  for (const char* digest : {"", "0x", "0xg1", "12 34", "hello"}) {
    SCOPED_TRACE(digest);
    EXPECT_THROW(static_cast<void>(verify_digest_old("m", public_key(), digest)), CryptoError);
  }
}

}  // namespace
}  // namespace velquorra::rsa_helper
