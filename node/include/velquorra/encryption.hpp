/// @file
/// AES in counter mode under one key and a moving nonce: the cipher of the encrypted data files.
///
/// The counter block is the whole 16 bytes, a 128-bit big-endian integer that never wraps. Every
/// operation starts its keystream at the nonce and moves the nonce past the counter values it
/// consumed, so one key serves every version of an item as long as the caller keeps the nonce.
/// An encrypted data file is the randomized encryption of its content: 8 random bytes, then the
/// content, in one keystream from the stored nonce; no header, padding or tag.
///
/// Shared with the rest of the process: nothing but the cryptography library's secure random source.
/// The library is meant for one thread.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "velquorra/detail/handle.hpp"
#include "velquorra/export.hpp"
#include "velquorra/value.hpp"

struct evp_cipher_ctx_st;

namespace velquorra::detail {
template <>
VELQUORRA_NODE_EXPORT void Free<evp_cipher_ctx_st>::operator()(evp_cipher_ctx_st* context) const noexcept;
}  // namespace velquorra::detail

/// AES in counter mode under one key and a moving nonce: the cipher of the encrypted data files.
namespace velquorra::encryption {

/// Length in bytes of the random prefix of a randomized encryption.
inline constexpr std::size_t s_random_aes_bytes = 8;
/// Bytes covered by one counter value; the unit in which the nonce advances.
inline constexpr std::size_t s_AES_BLOCK_SIZE = 16;

/// A counter value: 128 bits, unsigned.
__extension__ using Nonce = unsigned __int128;
/// The largest counter value, 2^128 - 1.
inline constexpr Nonce kMaxNonce = ~Nonce{0};

/// The decimal text of `nonce`.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::string to_decimal(Nonce nonce);
/// The nonce written in decimal (ASCII whitespace around it allowed); nothing for any other text
/// and for a value beyond 2^128 - 1.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::optional<Nonce> parse_nonce(std::string_view text);
/// The nonce written in decimal, as parse_nonce() reads it.
///
/// Throws CryptoError on any other text and on a value beyond 2^128 - 1.
[[nodiscard]] VELQUORRA_NODE_EXPORT Nonce nonce_from_decimal(std::string_view text);

/// An AES key and the nonce at which its next operation starts: encrypts and decrypts under the
/// rules of encryption.hpp.
class VELQUORRA_NODE_EXPORT CipherHelper {
 public:
  class Encryption;
  class Decryption;

  /// The cipher under `aes_key`, its next operation starting at `nonce`.
  ///
  /// `aes_key` is used unchanged and its length (16, 24 or 32 bytes) selects AES-128/192/256; an
  /// empty key is replaced by 32 new bytes from the secure random source. A key of another length
  /// is refused by the first operation that sets up the cipher.
  explicit CipherHelper(Bytes aes_key = {}, Nonce nonce = 0);
  /// The same with a signed nonce, such as one read from the database; a negative one is refused
  /// (CryptoError) rather than taken as a huge counter value.
  template <std::signed_integral T>
  CipherHelper(Bytes aes_key, T nonce) : CipherHelper(std::move(aes_key), checked_nonce(nonce)) {}
  /// The same, with the nonce given as its decimal text (see nonce_from_decimal()).
  CipherHelper(Bytes aes_key, std::string_view nonce);

  /// The AES key, as given or as generated.
  [[nodiscard]] const Bytes& aes_key() const { return aes_key_; }
  /// The nonce: where the next operation starts its keystream.
  [[nodiscard]] Nonce get_nonce() const { return nonce_; }

  /// Advances the nonce by the counter blocks that `data` occupies, the random prefix counted
  /// too when `randomize`.
  ///
  /// Throws CryptoError, the nonce unchanged, when it would pass 2^128 - 1.
  void move_nonce(std::span<const std::uint8_t> data, bool randomize);
  /// The same for data of `length` bytes.
  void move_nonce(std::uint64_t length, bool randomize);

  /// The plaintext encrypted from the nonce, after 8 random bytes when `randomize` (the result is
  /// then 8 bytes longer).
  ///
  /// Throws CryptoError, before the nonce moves, for a key of the wrong length or a keystream that
  /// would need a counter value beyond 2^128 - 1.
  [[nodiscard]] Bytes encrypt(std::span<const std::uint8_t> plaintext, bool randomize = false);

  /// The message decrypted from the nonce, without its first 8 bytes when `randomized`.
  ///
  /// The nonce advances as move_nonce(encrypted_message, randomized) does. A wrong key, nonce or
  /// altered message is not detected. Throws CryptoError as encrypt() does.
  [[nodiscard]] Bytes decrypt(std::span<const std::uint8_t> encrypted_message, bool randomized = false);

  /// Starts the encryption of a message of `length` bytes that the caller hands over in pieces.
  ///
  /// The result is, byte for byte, what encrypt() of the whole message gives. The nonce moves past
  /// the whole message now, so the object may start further operations at once. Throws CryptoError
  /// as encrypt() does.
  [[nodiscard]] Encryption begin_encryption(std::uint64_t length, bool randomize);

  /// Starts the decryption of a message of `length` bytes that the caller hands over in pieces.
  ///
  /// The plaintext is, byte for byte, what decrypt() of the whole message gives, the random prefix
  /// left out when `randomized`. The nonce moves now as decrypt() would move it. Throws CryptoError
  /// as decrypt() does.
  [[nodiscard]] Decryption begin_decryption(std::uint64_t length, bool randomized);

 private:
  static Nonce checked_nonce(std::int64_t nonce);
  // Moves the nonce `blocks` further on and returns where it stood; CryptoError, the nonce
  // unchanged, when it would pass 2^128 - 1.
  Nonce advance(Nonce blocks);
  // advance(), after checking that the key can set up a cipher.
  Nonce reserve(Nonce blocks);

  Bytes aes_key_;
  Nonce nonce_ = 0;
};

/// One encryption in progress (see CipherHelper::begin_encryption).
class VELQUORRA_NODE_EXPORT CipherHelper::Encryption {
 public:
  /// Takes over the encryption in progress.
  Encryption(Encryption&& other) noexcept;
  /// Takes over the encryption in progress.
  Encryption& operator=(Encryption&& other) noexcept;
  Encryption(const Encryption&) = delete;             ///< One encryption has one owner.
  Encryption& operator=(const Encryption&) = delete;  ///< One encryption has one owner.
  /// Ends the encryption, whatever remains of the message; the nonce of its CipherHelper stays
  /// past the whole message.
  ~Encryption();

  /// The encrypted random prefix: the first bytes of the ciphertext, 8 of them when randomized,
  /// none otherwise.
  [[nodiscard]] std::span<const std::uint8_t> prefix() const { return {prefix_.data(), prefix_size_}; }

  /// Encrypts the next piece of the message into `out`, which is as long as `in` and may be the
  /// same memory.
  ///
  /// Throws CryptoError when the pieces would run past the message's length.
  void next(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

  /// Bytes of the message not handed over yet.
  [[nodiscard]] std::uint64_t remaining() const { return remaining_; }

 private:
  friend class CipherHelper;
  Encryption(std::span<const std::uint8_t> key, Nonce start, std::uint64_t length, bool randomize);

  detail::Handle<evp_cipher_ctx_st> context_;
  std::uint64_t remaining_;
  std::array<std::uint8_t, s_random_aes_bytes> prefix_{};
  std::size_t prefix_size_ = 0;
};

/// One decryption in progress (see CipherHelper::begin_decryption).
class VELQUORRA_NODE_EXPORT CipherHelper::Decryption {
 public:
  /// Decrypts the next piece of the message into `out`, which is as long as `in` and may be the
  /// same memory, and returns the part of `out` that holds plaintext: all of it, but for the bytes
  /// of the random prefix that the piece held.
  ///
  /// Throws CryptoError when the pieces would run past the message's length.
  std::span<std::uint8_t> next(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

  /// Bytes of the message not handed over yet.
  [[nodiscard]] std::uint64_t remaining() const { return keystream_.remaining(); }

 private:
  friend class CipherHelper;
  Decryption(Encryption keystream, std::size_t prefix_size)
      : keystream_(std::move(keystream)), prefix_left_(prefix_size) {}

  Encryption keystream_;
  std::size_t prefix_left_;
};

}  // namespace velquorra::encryption
