#include "velquorra/encryption.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <string>
#include <utility>

#include "internal/openssl.hpp"
#include "internal/text.hpp"
#include "velquorra/error.hpp"

namespace velquorra::encryption {
namespace {

constexpr std::size_t kAes256KeyBytes = 32;

// The AES-CTR variant that a key of `key_length` bytes selects.
const EVP_CIPHER* ctr_cipher_for(std::size_t key_length) {
  switch (key_length) {
    case 16:
      return EVP_aes_128_ctr();
    case 24:
      return EVP_aes_192_ctr();
    case 32:
      return EVP_aes_256_ctr();
    default:
      throw CryptoError("AES key must be 16, 24 or 32 bytes long, not " + std::to_string(key_length));
  }
}

// The 16-byte counter block holding `counter`, big-endian.
std::array<unsigned char, s_AES_BLOCK_SIZE> counter_block(Nonce counter) {
  // Filled from the last byte backwards: counter 258 (0x0102) ends in the bytes 01 02, with zeros
  // before them.
  std::array<unsigned char, s_AES_BLOCK_SIZE> block{};
  for (auto byte = block.rbegin(); byte != block.rend(); ++byte, counter >>= 8) {
    *byte = static_cast<unsigned char>(counter & 0xff);
  }
  return block;
}

// Counter values a message of `length` bytes occupies, with the random prefix when `prefixed`.
Nonce blocks_for(std::uint64_t length, bool prefixed) {
  // Widened to 128 bits first, so neither the prefix nor the rounding up can overflow. Without a
  // prefix, 33 bytes take (33 + 15) / 16 = 3 blocks and 0 bytes take none.
  const Nonce size = Nonce{length} + (prefixed ? s_random_aes_bytes : 0);
  return (size + s_AES_BLOCK_SIZE - 1) / s_AES_BLOCK_SIZE;
}

void fill_random(std::span<std::uint8_t> bytes) {
  // The size is passed as an int, so it must fit one. A failed draw throws, so its buffer is never
  // used as a key or prefix.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    internal::throw_openssl_error("cannot draw random bytes");
  }
}

Bytes new_random_key() {
  Bytes key(kAes256KeyBytes);
  fill_random(key);
  return key;
}

}  // namespace

std::string to_decimal(Nonce nonce) { return internal::decimal_text(nonce); }

std::optional<Nonce> parse_nonce(std::string_view text) {
  const std::string_view digits = internal::trim_ascii_whitespace(text);
  if (digits.empty()) return std::nullopt;
  Nonce value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<unsigned>(c - '0');
    if (value > (kMaxNonce - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Nonce nonce_from_decimal(std::string_view text) {
  if (const std::optional<Nonce> nonce = parse_nonce(text)) return *nonce;
  const std::string_view digits = internal::trim_ascii_whitespace(text);
  // The digits are read in order, so a value that outgrows 128 bits before the first stray
  // character is the fault reported, whatever follows it.
  const std::string_view leading_digits = digits.substr(0, digits.find_first_not_of("0123456789"));
  if (!leading_digits.empty() && !parse_nonce(leading_digits)) {
    throw CryptoError("nonce does not fit in 128 bits: " + std::string(digits));
  }
  throw CryptoError("nonce is not a decimal number: \"" + std::string(text) + "\"");
}

// An empty key asks for a new random one. The length of a given key is not checked until counter
// values are reserved.
CipherHelper::CipherHelper(Bytes aes_key, Nonce nonce)
    : aes_key_(aes_key.empty() ? new_random_key() : std::move(aes_key)), nonce_(nonce) {}

Nonce CipherHelper::checked_nonce(std::int64_t nonce) {
  // The conversion to the unsigned type would turn -1 into the largest nonce.
  if (nonce < 0) throw CryptoError("nonce must not be negative: " + std::to_string(nonce));
  return static_cast<Nonce>(nonce);
}

CipherHelper::CipherHelper(Bytes aes_key, std::string_view nonce)
    : CipherHelper(std::move(aes_key), nonce_from_decimal(nonce)) {}

// Returns the first value of the range and leaves the nonce just past it: from 5, three blocks
// return 5 and leave 8. A refused range leaves the nonce unchanged.
Nonce CipherHelper::advance(Nonce blocks) {
  if (blocks > kMaxNonce - nonce_) throw CryptoError("AES-CTR counter would pass 2^128 - 1");
  return std::exchange(nonce_, nonce_ + blocks);
}

Nonce CipherHelper::reserve(Nonce blocks) {
  // Called only for its exception, so a key of unusable length moves no nonce.
  ctr_cipher_for(aes_key_.size());
  return advance(blocks);
}

void CipherHelper::move_nonce(std::span<const std::uint8_t> data, bool randomize) {
  move_nonce(std::uint64_t{data.size()}, randomize);
}

void CipherHelper::move_nonce(std::uint64_t length, bool randomize) { advance(blocks_for(length, randomize)); }

CipherHelper::Encryption CipherHelper::begin_encryption(std::uint64_t length, bool randomize) {
  // The whole range is spent here, even if the caller never processes the message to its end.
  const Nonce start = reserve(blocks_for(length, randomize));
  return Encryption(aes_key_, start, length, randomize);
}

CipherHelper::Decryption CipherHelper::begin_decryption(std::uint64_t length, bool randomized) {
  // Counted as decrypt() counts: the prefix once in the message and once more on top.
  const Nonce start = reserve(blocks_for(length, randomized));
  return Decryption(Encryption(aes_key_, start, length, false), randomized ? s_random_aes_bytes : 0);
}

Bytes CipherHelper::encrypt(std::span<const std::uint8_t> plaintext, bool randomize) {
  Encryption encryption = begin_encryption(plaintext.size(), randomize);
  const std::size_t prefix_size = encryption.prefix().size();
  Bytes ciphertext(prefix_size + plaintext.size());
  std::copy(encryption.prefix().begin(), encryption.prefix().end(), ciphertext.begin());
  encryption.next(plaintext, std::span(ciphertext).subspan(prefix_size));
  return ciphertext;
}

Bytes CipherHelper::decrypt(std::span<const std::uint8_t> encrypted_message, bool randomized) {
  // The message already holds its prefix and the prefix is counted once more, so after a
  // randomized message the nonce may stand one counter value beyond the encrypting side's.
  const Nonce start = reserve(blocks_for(encrypted_message.size(), randomized));
  // Counter mode decrypts with the same operation that encrypts. No new prefix is requested,
  // because the received one is already part of the message and its length.
  Encryption keystream(aes_key_, start, encrypted_message.size(), false);
  Bytes plaintext(encrypted_message.size());
  keystream.next(encrypted_message, plaintext);
  if (!randomized) return plaintext;
  if (plaintext.size() <= s_random_aes_bytes) return {};
  return Bytes(plaintext.begin() + s_random_aes_bytes, plaintext.end());
}

std::span<std::uint8_t> CipherHelper::Decryption::next(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  keystream_.next(in, out);
  const std::size_t prefix_bytes = std::min(prefix_left_, out.size());
  prefix_left_ -= prefix_bytes;
  return out.subspan(prefix_bytes);
}

CipherHelper::Encryption::Encryption(std::span<const std::uint8_t> key, Nonce start, std::uint64_t length,
                                     bool randomize)
    : context_(EVP_CIPHER_CTX_new()), remaining_(length) {
  if (!context_) internal::throw_openssl_error("cannot allocate an AES context");
  const auto counter = counter_block(start);
  if (EVP_EncryptInit_ex(context_.get(), ctr_cipher_for(key.size()), nullptr, key.data(), counter.data()) != 1) {
    internal::throw_openssl_error("cannot set up AES-CTR");
  }
  if (randomize) {
    fill_random(prefix_);
    prefix_size_ = prefix_.size();
    // next() checks its input against remaining_, which counts content only, so the prefix length
    // stands in while the prefix is encrypted in place. The content then continues the keystream
    // right after it.
    const std::uint64_t content = std::exchange(remaining_, s_random_aes_bytes);
    next(prefix_, prefix_);
    remaining_ = content;
  }
}

CipherHelper::Encryption::Encryption(Encryption&&) noexcept = default;
CipherHelper::Encryption& CipherHelper::Encryption::operator=(Encryption&&) noexcept = default;
CipherHelper::Encryption::~Encryption() = default;

// Pieces may have any length, because the context keeps its position even within a block, but they
// must come in message order.
void CipherHelper::Encryption::next(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  if (out.size() != in.size()) throw CryptoError("AES-CTR output must be as long as its input");
  if (in.size() > remaining_) throw CryptoError("AES-CTR piece runs past the end of the message");
  // EVP counts in int; large pieces go through in slices.
  constexpr std::size_t kSlice = std::size_t{1} << 30;
  for (std::size_t done = 0; done < in.size();) {
    const std::size_t slice = std::min(kSlice, in.size() - done);
    int written = 0;
    if (EVP_EncryptUpdate(context_.get(), out.data() + done, &written, in.data() + done, static_cast<int>(slice)) !=
            1 ||
        static_cast<std::size_t>(written) != slice) {
      internal::throw_openssl_error("AES-CTR encryption failed");
    }
    done += slice;
  }
  remaining_ -= in.size();
}

}  // namespace velquorra::encryption
