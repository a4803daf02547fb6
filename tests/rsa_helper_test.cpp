/*
 * Exercises the life of an RSA key pair: generating, importing, storing in the node database,
 * loading back and saving to files. It also checks that heap blocks are freed without a piece of
 * the private key in them. For that, the global operator new takes its blocks from malloc(), and
 * operator delete searches a block before freeing it, but just while a test has armed the watch.
 * Database tests store hex texts first and read them back through get_rsa_keypair() or the query
 * functions. One test forks several processes that compete to store the first pair.
 */
#include "velquorra/rsa_helper.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "support/capture.hpp"
#include "support/fixture_key.hpp"
#include "support/node_folder.hpp"
#include "support/special_files.hpp"
#include "velquorra/database_connection.hpp"
#include "velquorra/database_query.hpp"
#include "velquorra/error.hpp"

// --- Freed memory ----------------------------------------------------------------------------
//
// This program replaces the global operator new and delete so that, while a watch is armed, every
// block freed through operator delete is searched for a piece of the watched secret before it goes
// back to the heap. The watch lives in static storage, never on the heap it searches.
namespace freed_memory {

// In the hex text 48 characters stand for 24 key bytes, in the DER for 48. At either length a
// match by chance is out of the question.
constexpr std::size_t kPieceSize = 48;

// The pieces are filled in while the watch is disarmed and then just read. The flag and the
// counter are atomic because a delete may run on any thread.
struct Watch {
  std::array<std::array<char, kPieceSize>, 2> pieces{};  // a piece of the hex text, one of the DER
  std::atomic<bool> armed{false};
  std::atomic<int> blocks_with_secret{0};
};

Watch& watch() {
  // A function-local static is ready at its first use, so a delete that runs while other globals
  // are still being set up finds it too. Its destructor is trivial, so deletes at program exit can
  // still read it.
  static Watch instance;
  return instance;
}

// Runs inside operator delete, so it must neither allocate nor throw. While disarmed it costs one
// atomic load.
void inspect(void* block) noexcept {
  Watch& w = watch();
  if (block == nullptr || !w.armed.load(std::memory_order_relaxed)) return;
  // The usable size can exceed the size asked for, so the search also covers the rounding at the
  // end of the block. The call is valid just for blocks from malloc(), which is what the replaced
  // operator new hands out.
  const std::size_t size = ::malloc_usable_size(block);
  for (const auto& piece : w.pieces) {
    if (::memmem(block, size, piece.data(), piece.size()) != nullptr) {
      // Returning at the first match counts a block once, even if it holds both pieces.
      w.blocks_with_secret.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
}

}  // namespace freed_memory

void* operator new(std::size_t size) {
  // malloc(0) may return null, which would look like exhausted memory here. Asking for one byte
  // keeps the rule that new returns a non-null pointer or throws.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
// GCC pairs the free() below with the operator new of the caller it inlines this into, not with
// the replacement above that made the block with malloc().
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept {
  // The search has to come first: once free() has run, the block may no longer be read.
  freed_memory::inspect(block);
  std::free(block);
}
#pragma GCC diagnostic pop
// The array and sized forms end in the plain operator delete, so the inspection happens in one
// place and once per block.
void operator delete[](void* block) noexcept { ::operator delete(block); }
void operator delete(void* block, std::size_t /*size*/) noexcept { ::operator delete(block); }
void operator delete[](void* block, std::size_t /*size*/) noexcept { ::operator delete(block); }

namespace velquorra::rsa_helper {
namespace {

namespace fs = std::filesystem;
using testing::CapturedOutput;
using testing::fixture_keypair;
using Lines = std::vector<std::string>;

// Every 4096-bit RSA SubjectPublicKeyInfo with exponent 65537 starts with these bytes: the
// outer SEQUENCE of 550 bytes, rsaEncryption and the start of the BIT STRING and modulus.
constexpr std::string_view kRsa4096PublicPrefix = "30820222300d06092a864886f70d01010105000382020f003082020a0282020100";

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The hex text with `separator` between every two-digit group.
std::string spaced(const std::string& hex, const std::string& separator) {
  std::string text;
  // The separator also follows the last group: "3082" with a space becomes "30 82 ".
  for (std::size_t i = 0; i < hex.size(); i += 2) text += hex.substr(i, 2) + separator;
  return text;
}

class KeyPairTest : public testing::NodeFolderTest {
 protected:
  void store(const std::string& private_hex, const std::string& public_hex) {
    // Confined to this helper, the capture keeps what the store prints apart from the output a
    // test examines afterwards.
    const CapturedOutput quiet;
    database_query::set_rsa_hex_keys(private_hex, public_hex);
  }
};

TEST_F(KeyPairTest, NoStoredPairIsNothingWhenAskedForSilence) {
  create_node_database();
  CapturedOutput output;
  EXPECT_FALSE(get_rsa_keypair(true));
  EXPECT_EQ(output.text(), "");
}

TEST_F(KeyPairTest, NoStoredPairEndsTheProcessOtherwise) {
  create_node_database();
  CapturedOutput output;
  // The end of the process arrives as a ProcessExit exception, so the test can read the status and
  // carry on to the output check.
  try {
    static_cast<void>(get_rsa_keypair());
    ADD_FAILURE() << "no exit";
  } catch (const ProcessExit& exit) {
    EXPECT_EQ(exit.status, -7);
  }
  EXPECT_EQ(output.lines(), Lines{"#Error: RSA Keypair not found in database!"});
}

TEST_F(KeyPairTest, StoredTextsDecodeInEitherCaseAndWithWhitespaceBetweenGroups) {
  create_node_database();
  const auto& [private_key, public_key] = fixture_keypair();
  const std::string private_hex(private_key.hex());
  const std::string public_hex = public_key.hex();
  struct Case {
    const char* name;
    std::string private_text;
    std::string public_text;
  };
  // The last row also puts blanks in front of the first group. Each round stores its texts over
  // those of the round before, and every spelling must decode to the same DER.
  const Case cases[] = {
      {"canonical", private_hex, public_hex},
      {"line end", private_hex + "\n", public_hex + "\r\n"},
      {"upper case", upper(private_hex), upper(public_hex)},
      {"spaced groups", " \t" + spaced(private_hex, " "), spaced(public_hex, "\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store(c.private_text, c.public_text);
    CapturedOutput output;
    const std::optional<KeyPair> pair = get_rsa_keypair();
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->first.der(), private_key.der());
    EXPECT_EQ(pair->second.der(), public_key.der());
  }
}

TEST_F(KeyPairTest, MalformedStoredTextsAreErrors) {
  create_node_database();
  const std::string private_hex(fixture_keypair().first.hex());
  const std::string public_hex = fixture_keypair().second.hex();
  struct Case {
    const char* name;
    std::string private_text;
    std::string public_text;
  };
  // In the "zz" row two digits are dropped from the front, so the count stays even and the bad
  // digits are what the decoder meets. "3000" is valid hex for an empty DER SEQUENCE, and the last
  // row decodes to a whole key followed by one extra byte.
  const Case cases[] = {
      {"odd digit count", private_hex + "0", public_hex},
      {"whitespace inside a group", private_hex.substr(0, 1) + " " + private_hex.substr(1), public_hex},
      {"not a hex digit", private_hex, public_hex.substr(2) + "zz"},
      {"hex of no key", "3000", public_hex},
      {"keys swapped", public_hex, private_hex},
      {"trailing bytes", private_hex + "00", public_hex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store(c.private_text, c.public_text);
    const CapturedOutput quiet;
    EXPECT_THROW(static_cast<void>(get_rsa_keypair()), CryptoError);
  }
}

TEST(GenerateKeyPairTest, A4096BitPairHasTheNodesTextForms) {
  CapturedOutput output;
  const auto [private_key, public_key] = generate_rsa_keypair(4096);
  EXPECT_EQ(output.lines(), Lines{"Generating RSA Key pair, please wait..."});
  EXPECT_EQ(private_key.bits(), 4096);
  const std::string public_hex = public_key.hex();
  // The DER has a 4-byte header and 0x222 = 546 bytes of content, 550 in all, at two digits each.
  EXPECT_EQ(public_hex.size(), 1100u);
  EXPECT_EQ(public_hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(public_hex.starts_with(kRsa4096PublicPrefix)) << public_hex.substr(0, 80);
  // 02 is the INTEGER tag, 03 its length, and 010001 is 65537 in hex.
  EXPECT_TRUE(public_hex.ends_with("0203010001")) << "public exponent 65537";
  EXPECT_EQ(private_key.public_key(), public_key);
  // PKCS#1 RSAPrivateKey: SEQUENCE { version 0, modulus INTEGER, ... }, not PKCS#8's AlgorithmIdentifier.
  EXPECT_TRUE(private_key.hex().starts_with("3082")) << private_key.hex().substr(0, 40);
  // The first 8 digits are the SEQUENCE tag and its length bytes. Then 020100 is the INTEGER 0,
  // and 02820201 opens an INTEGER of 0x201 = 513 bytes: the 512 of the modulus and a zero byte in
  // front, because its top bit is set.
  EXPECT_EQ(private_key.hex().substr(8, 14), "02010002820201");
}

TEST(GenerateKeyPairTest, TheModulusHasExactlyTheAskedBits) {
  // 1031 is not a multiple of 8, so a size rounded to whole bytes would show up as 1032.
  for (const int bits : {1024, 1031, 2048}) {
    SCOPED_TRACE(bits);
    const CapturedOutput quiet;
    const KeyPair pair = generate_rsa_keypair(bits);
    EXPECT_EQ(pair.first.bits(), bits);
    EXPECT_EQ(pair.second.bits(), bits);
  }
}

TEST(GenerateKeyPairTest, TwoPairsDiffer) {
  const CapturedOutput quiet;
  EXPECT_NE(generate_rsa_keypair(1024).second, generate_rsa_keypair(1024).second);
}

// The offset of the value of the `index`th INTEGER in a PKCS#1 RSAPrivateKey (0 is the version,
// 3 the private exponent).
std::size_t integer_value_offset(const Bytes& der, int index) {
  // Steps over the tag and the length. A first length byte below 0x80 is the length itself, so the
  // header has 2 bytes; 0x82 announces two more length bytes, so it has 4.
  auto skip_header = [&](std::size_t at) {
    const std::uint8_t first_length = der.at(at + 1);
    return at + 2 + (first_length & 0x80 ? first_length & 0x7f : 0);
  };
  // Reads the length big-endian: for 82 02 01 the loop yields 0x02, then 0x02 << 8 | 0x01 = 513.
  auto value_length = [&](std::size_t at) {
    const std::uint8_t first_length = der.at(at + 1);
    if (!(first_length & 0x80)) return std::size_t{first_length};
    std::size_t length = 0;
    for (int i = 0; i < (first_length & 0x7f); ++i) length = length << 8 | der.at(at + 2 + static_cast<std::size_t>(i));
    return length;
  };
  // Enters the outer SEQUENCE, then passes `index` whole INTEGERs. For a 2048-bit key with
  // exponent 65537 the version starts at 4, the modulus at 7, the public exponent at 268 and the
  // private exponent at 273. The at() calls turn a walk past the end into an exception.
  std::size_t at = skip_header(0);
  for (int i = 0; i < index; ++i) at = skip_header(at) + value_length(at);
  return skip_header(at);
}

TEST(KeyImportTest, AKeyWhosePartsDoNotBelongTogetherIsNotConsistent) {
  const PrivateKey& key = fixture_keypair().first;
  EXPECT_TRUE(key.is_consistent());
  const SecretBytes der = key.der();
  Bytes broken(der.begin(), der.end());
  // Offset 100 lies well inside the private exponent. Flipping a value bit leaves tags and lengths
  // intact, so from_der() still decodes the key and the damage is left for is_consistent() to
  // find.
  broken.at(integer_value_offset(broken, 3) + 100) ^= 0x01;
  const PrivateKey decoded = PrivateKey::from_der(broken);
  EXPECT_EQ(decoded.public_key(), fixture_keypair().second) << "the public half alone does not show it";
  EXPECT_FALSE(decoded.is_consistent());
}

TEST(KeyImportTest, EachFormIsImportedOnlyAsItsOwnKind) {
  const auto& [private_key, public_key] = fixture_keypair();
  EXPECT_THROW(static_cast<void>(PublicKey::from_der(private_key.der())), CryptoError);
  EXPECT_THROW(static_cast<void>(PrivateKey::from_der(public_key.der())), CryptoError);
  EXPECT_THROW(static_cast<void>(PublicKey::from_der({})), CryptoError);
  EXPECT_EQ(PrivateKey::from_der(private_key.der()).der(), private_key.der());
  EXPECT_EQ(PublicKey::from_der(public_key.der()), public_key);
}

// A P-256 SubjectPublicKeyInfo: a well-formed public key, but no RSA key.
constexpr std::string_view kEcPublicKeyHex =
    "3059301306072a8648ce3d020106082a8648ce3d0301070342000444cd4f216fad3b71ec223a9982f12a2763e8989102c30f3b8e00a0ee96"
    "a4ca8a3c518837b1d8cde5d94e73170b9c36bd84633958a47e8acfb3d8c7633e771031";

Bytes bytes_of_hex(std::string_view hex) {
  Bytes bytes;
  // Takes two digits at a time, "3059" giving 0x30 and 0x59. A single digit left at the end would
  // be ignored.
  for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16)));
  }
  return bytes;
}

template <typename Key>
Bytes der_of(const Key& key) {
  // The named copy keeps both iterators on one container. Copying into Bytes lets private and
  // public DER be compared with the same expected values.
  const auto der = key.der();
  return Bytes(der.begin(), der.end());
}

// Both imports of `der` as a `Key`: parse_der() gives the key whose DER is `expected`, and
// from_der() the same; or, when `expected` is nothing, parse_der() gives nothing and from_der()
// throws a CryptoError that begins with `error`.
template <typename Key>
void expect_import(const Bytes& der, const std::optional<Bytes>& expected, std::string_view error) {
  const std::optional<Key> parsed = Key::parse_der(der);
  std::string thrown;
  try {
    // If from_der() accepts input that should be refused, this comparison with empty bytes fails,
    // and so does the check below, because `thrown` stays empty.
    EXPECT_EQ(der_of(Key::from_der(der)), expected.value_or(Bytes{}));
  } catch (const CryptoError& failure) {
    thrown = failure.what();
  }
  if (expected) {
    // ASSERT leaves the function here, so the next line does not dereference an empty optional.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(der_of(*parsed), *expected);
    EXPECT_EQ(thrown, "");
  } else {
    EXPECT_FALSE(parsed.has_value());
    EXPECT_TRUE(thrown.starts_with(error)) << thrown;
  }
}

TEST(KeyImportTest, ParsingDerGivesAKeyOnlyForExactlyOneRsaKeyOfItsForm) {
  const auto& [private_key, public_key] = fixture_keypair();
  const Bytes private_der = der_of(private_key);
  const Bytes public_der = der_of(public_key);
  // The BIT STRING that ends a SubjectPublicKeyInfo holds the bare PKCS#1 RSAPublicKey: for a
  // 2048-bit key with exponent 65537, its last 270 bytes.
  const Bytes bare_public_der(public_der.end() - 270, public_der.end());
  const auto with_a_byte_more = [](Bytes der) {
    der.push_back(0);
    return der;
  };
  constexpr std::string_view kNoPrivateDer = "private key is not a DER-encoded RSA key: ";
  constexpr std::string_view kNoPublicDer = "public key is not a DER-encoded RSA key: ";
  // An error text is left empty where a key is expected. The bare PKCS#1 key must come back in the
  // longer SubjectPublicKeyInfo form. The EC key is well formed, so as a public key it gets an
  // error about its kind and not about its encoding.
  const struct {
    const char* name;
    Bytes der;
    std::optional<Bytes> as_private;  // the key parsed, or nothing and the error below
    std::string_view private_error;
    std::optional<Bytes> as_public;
    std::string_view public_error;
  } cases[] = {
      {"a private key", private_der, private_der, "", std::nullopt, kNoPublicDer},
      {"a public key", public_der, std::nullopt, kNoPrivateDer, public_der, ""},
      {"a bare PKCS#1 public key", bare_public_der, std::nullopt, kNoPrivateDer, public_der, ""},
      {"a private key and a byte more", with_a_byte_more(private_der), std::nullopt,
       "private key has bytes after the key", std::nullopt, kNoPublicDer},
      {"a public key and a byte more", with_a_byte_more(public_der), std::nullopt, kNoPrivateDer, std::nullopt,
       "public key has bytes after the key"},
      {"an EC public key", bytes_of_hex(kEcPublicKeyHex), std::nullopt, kNoPrivateDer, std::nullopt,
       "public key is not an RSA key"},
      {"garbage", Bytes{'n', 'o', ' ', 'k', 'e', 'y'}, std::nullopt, kNoPrivateDer, std::nullopt, kNoPublicDer},
      {"nothing", Bytes{}, std::nullopt, kNoPrivateDer, std::nullopt, kNoPublicDer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_import<PrivateKey>(c.der, c.as_private, c.private_error);
    expect_import<PublicKey>(c.der, c.as_public, c.public_error);
  }
}

// Counts the blocks freed during `run` that still hold a piece of `key` (its hex text or its DER).
int freed_blocks_with_secret(const PrivateKey& key, const std::function<void()>& run) {
  freed_memory::Watch& watch = freed_memory::watch();
  {
    // The inner scope frees these two copies before the watch is armed, so they cannot be counted.
    const SecretText hex = key.hex();
    const SecretBytes der = key.der();
    // Both pieces come from the middle of the key. A 2048-bit private key has roughly 1190 bytes
    // of DER, so the middle, near byte 595, lies beyond the modulus, which ends at 268 and is
    // public. A piece of the modulus would also match harmless copies of the public key.
    std::copy_n(hex.begin() + static_cast<std::ptrdiff_t>(hex.size() / 2), freed_memory::kPieceSize,
                watch.pieces[0].begin());
    std::copy_n(der.begin() + static_cast<std::ptrdiff_t>(der.size() / 2), freed_memory::kPieceSize,
                watch.pieces[1].begin());
  }
  // The counter is reset before arming and read after disarming, so blocks freed between two runs
  // do not count.
  watch.blocks_with_secret = 0;
  watch.armed = true;
  run();
  watch.armed = false;
  return watch.blocks_with_secret;
}

class SecretMemoryTest : public testing::NodeFolderTest {};

TEST_F(SecretMemoryTest, TheWatchSeesACopyThatIsNotWiped) {
  const PrivateKey& key = fixture_keypair().first;
  // Proves that the watch works: a plain string releases its heap block without wiping it, so the
  // count must rise. Without this check, the zeros expected in the next test could also come from
  // a watch that finds nothing.
  EXPECT_GT(freed_blocks_with_secret(key, [&] { const std::string copy(key.hex()); }), 0);
}

TEST_F(SecretMemoryTest, NoFreedBlockKeepsThePrivateKey) {
  create_node_database();
  // Named references, not a structured binding: lambdas below capture them.
  const PrivateKey& private_key = fixture_keypair().first;
  const PublicKey& public_key = fixture_keypair().second;
  // Made outside the cases and alive until the test ends, so its own release falls outside the
  // watched runs.
  const SecretText private_hex = private_key.hex();
  const std::string public_hex = public_key.hex();
  const struct {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"hex text", [&] { static_cast<void>(private_key.hex()); }},
      {"DER bytes", [&] { static_cast<void>(private_key.der()); }},
      {"decoding the hex text", [&] { static_cast<void>(PrivateKey::from_hex(private_hex)); }},
      {"storing the pair unless one is stored",
       [&] {
         // The order of the cases matters: this one meets a database without a pair and stores it,
         // and the cases from here on build on the stored row.
         const CapturedOutput quiet;
         static_cast<void>(database_query::set_rsa_hex_keys_unless_stored(private_hex, public_hex));
       }},
      {"storing another pair",
       [&] {
         const CapturedOutput quiet;
         database_query::set_rsa_hex_keys(private_hex, public_hex);
       }},
      {"finding the stored pair",
       [&] {
         // The same call as two cases earlier, but now a pair exists, so it takes the path that
         // returns the stored texts.
         const CapturedOutput quiet;
         static_cast<void>(database_query::set_rsa_hex_keys_unless_stored(private_hex, public_hex));
       }},
      {"reading the stored texts",
       [&] {
         const CapturedOutput quiet;
         static_cast<void>(database_query::get_rsa_hex_keys());
       }},
      {"loading the stored pair",
       [&] {
         const CapturedOutput quiet;
         static_cast<void>(get_rsa_keypair());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(freed_blocks_with_secret(private_key, c.run), 0);
  }
}

// --- One pair among several processes ---------------------------------------------------------

class StoreUnlessStoredTest : public testing::NodeFolderTest {};

TEST_F(StoreUnlessStoredTest, AStoredPairStaysAndIsReturned) {
  create_node_database();
  CapturedOutput output;
  const database_query::StoredHexKeys first = database_query::set_rsa_hex_keys_unless_stored("prv 1", "pub 1");
  bool ran = false;
  const database_query::StoredHexKeys second =
      database_query::set_rsa_hex_keys_unless_stored("prv 2", "pub 2", [&] { ran = true; });
  EXPECT_TRUE(first.newly_stored);
  EXPECT_FALSE(second.newly_stored);
  EXPECT_FALSE(ran) << "nothing runs before a store that does not happen";
  EXPECT_EQ(second.textkey_prv, "prv 1");
  EXPECT_EQ(second.textkey_pub, "pub 1");
  // Both calls print the public text that ends up stored, so the second shows "pub 1" and not the
  // "pub 2" it was offered.
  EXPECT_EQ(output.lines(), (Lines{"Pubkey= pub 1", "Pubkey= pub 1"}));
  EXPECT_EQ(database_query::get_rsa_hex_keys(),
            (std::pair<std::optional<SecretText>, std::optional<std::string>>{"prv 1", "pub 1"}));
}

// Several processes, released together, each offer a pair of their own: one pair is stored, and
// every process hands back that one.
TEST_F(StoreUnlessStoredTest, ProcessesStoringAtOnceAllGetTheOnePairStored) {
  create_node_database();
  constexpr int kProcesses = 6;
  // `release` holds the children back until all are forked; `answers` carries one line from each
  // child to the parent.
  int release[2];
  int answers[2];
  ASSERT_EQ(::pipe(release), 0);
  ASSERT_EQ(::pipe(answers), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(release[1]);
      char go = 0;
      // End of file comes once every write end is closed. Each child therefore closes its
      // inherited copy first, or it would wait forever. Children leave through _exit() so that
      // they do not run exit handlers and static destructors inherited from the test program.
      if (::read(release[0], &go, 1) != 0) ::_exit(2);  // waits until the parent closes its end
      const CapturedOutput quiet;
      const std::string mine = "pub of process " + std::to_string(i);
      // The 20 ms sleep just before the store gives the other processes time to reach the same
      // call, so that they really compete.
      const database_query::StoredHexKeys stored = database_query::set_rsa_hex_keys_unless_stored(
          "prv of process " + std::to_string(i), mine, [] { ::usleep(20'000); });
      const std::string answer = stored.textkey_pub + (stored.newly_stored ? " stored\n" : " found\n");
      // Lines this short go into a pipe in one piece, so answers of different children do not mix.
      // The exit status is 0 just when "newly stored" agrees with getting the child's own text
      // back.
      const bool written = ::write(answers[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
      ::_exit(written && stored.newly_stored == (stored.textkey_pub == mine) ? 0 : 1);
    }
    children.push_back(child);
  }
  ::close(release[0]);
  ::close(answers[1]);
  ::close(release[1]);
  // Waiting before reading works because the six short answers fit into the pipe's buffer. With
  // much longer answers a child could block in write() while the parent waits for it.
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::string text;
  char buffer[512];
  for (ssize_t count; (count = ::read(answers[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(count));
  ::close(answers[0]);

  const CapturedOutput quiet;
  const std::vector<Row> rows = database_connection::query_all("SELECT pubkey FROM rsa");
  ASSERT_EQ(rows.size(), 1U);
  const std::string stored = to_text(rows[0][0]);
  // A multiset ignores the order in which the processes finish but keeps duplicates: one "stored"
  // line and five equal "found" lines are expected.
  std::multiset<std::string> expected;
  expected.insert(stored + " stored");
  for (int i = 1; i < kProcesses; ++i) expected.insert(stored + " found");
  std::multiset<std::string> got;
  // Cuts at each newline, which is not part of the entry; text after the last newline would be
  // left out.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    got.insert(text.substr(start, end - start));
  }
  EXPECT_EQ(got, expected);
}

class KeyFileTest : public testing::NodeFolderTest {
 protected:
  static fs::perms permissions(const fs::path& path) { return fs::status(path).permissions(); }
};

TEST_F(KeyFileTest, SavedKeysLoadBackAsTheSameKind) {
  const auto& [private_key, public_key] = fixture_keypair();
  CapturedOutput output;
  ASSERT_TRUE(save_key("private.der", private_key));
  ASSERT_TRUE(save_key("public.der", public_key));
  std::ifstream raw("public.der", std::ios::binary);
  // The stream buffer iterator reads raw bytes and skips none, whereas formatted reading would
  // drop those that look like whitespace.
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(raw), {}), public_key.der()) << "the file is the bare DER";

  const std::optional<AnyKey> loaded_private = load_key("private.der");
  const std::optional<AnyKey> loaded_public = load_key(working_directory() / "public.der");
  ASSERT_TRUE(loaded_private && std::holds_alternative<PrivateKey>(*loaded_private));
  // load_key() is not told which kind to expect, so the variant's alternative shows what it
  // recognized in the content.
  ASSERT_TRUE(loaded_public && std::holds_alternative<PublicKey>(*loaded_public));
  EXPECT_EQ(std::get<PrivateKey>(*loaded_private).der(), private_key.der());
  EXPECT_EQ(std::get<PublicKey>(*loaded_public), public_key);
  EXPECT_EQ(output.text(), "");
}

TEST_F(KeyFileTest, APrivateKeyFileIsOwnerOnlyEvenWhenItReplacesAWiderOne) {
  std::ofstream("private.der") << "old";
  fs::permissions("private.der", fs::perms::all);
  // With a umask of 0 the system strips no permission bits, so the narrow mode has to come from
  // save_key() itself. The umask belongs to the whole process and is put back before the ASSERT,
  // which may leave the test.
  const mode_t previous = ::umask(0);
  const bool saved = save_key("private.der", fixture_keypair().first);
  ::umask(previous);
  ASSERT_TRUE(saved);
  EXPECT_EQ(permissions("private.der"), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(KeyFileTest, FileErrorsArePrintedAndReported) {
  CapturedOutput output;
  EXPECT_FALSE(save_key("no-such-folder/key.der", fixture_keypair().second));
  EXPECT_FALSE(load_key("missing.der"));
  const Lines lines = output.lines();
  // The lines are indexed below, so their number must be certain first.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("Exception raised at save key file ")) << lines[0];
  EXPECT_NE(lines[0].find("No such file or directory"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("Exception raised at load key file ")) << lines[1];
  EXPECT_NE(lines[1].find("missing.der"), std::string::npos) << lines[1];
}

TEST_F(KeyFileTest, WhatCannotBeAKeyFileIsReportedUnreadLikeAFileError) {
  // Opening a FIFO for reading normally blocks until a writer appears, so a loader that opens it
  // like an ordinary file could hang.
  testing::make_fifo("fifo.der");
  const testing::FifoUnblocker unblocker("fifo.der");
  fs::create_directory("folder.der");
  // The link leads to a device, so the check has to judge the target. Read as a file, /dev/null
  // would look merely empty.
  fs::create_symlink("/dev/null", "device.der");
  // 1 << 30 is 1 GiB, far above the limit of 65536 bytes; as a sparse file it takes up hardly any
  // disk space.
  testing::make_sparse_file("huge.der", std::uintmax_t{1} << 30);
  const std::pair<const char*, const char*> cases[] = {
      {"fifo.der", "fifo.der is not a regular file"},
      {"folder.der", "folder.der is not a regular file"},
      {"device.der", "device.der is not a regular file"},
      {"huge.der", "huge.der is larger than 65536 bytes"},
  };
  for (const auto& [name, reason] : cases) {
    SCOPED_TRACE(name);
    CapturedOutput output;
    EXPECT_FALSE(load_key(name));
    EXPECT_EQ(output.lines(), Lines{std::string("Exception raised at load key file ") + reason});
  }
}

TEST_F(KeyFileTest, AFileThatHoldsNoKeyIsAnError) {
  // A readable regular file passes the file checks, so the failure is one of content and is
  // thrown, where file errors are printed and give an empty result.
  std::ofstream("junk.der") << "not a key";
  EXPECT_THROW(static_cast<void>(load_key("junk.der")), CryptoError);
}

}  // namespace
}  // namespace velquorra::rsa_helper
