// Encryption of a whole file in bounded memory: the file is read, encrypted and written piece by
// piece, one keystream across the pieces, so the result is byte for byte the one-call encryption.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "internal/file_descriptor.hpp"
#include "velquorra/encryption.hpp"

namespace velquorra::insert_data {

inline constexpr std::size_t kStreamChunkBytes = std::size_t{1} << 20;

// A regular file opened for reading, with its length at opening time.
struct ContentFile {
  // Throws FileError when `path` cannot be opened or is not a regular file.
  explicit ContentFile(const std::filesystem::path& path);

  std::filesystem::path path;
  internal::FileDescriptor descriptor;
  std::uint64_t length = 0;
};

// Where the encrypted bytes go, in order.
using WriteBytes = std::function<void(std::span<const std::uint8_t>)>;

// Hands the randomized encryption of `content` (prefix, then every byte) from the cipher's nonce
// to `write`, `chunk_bytes` at a time, and moves the nonce as encrypt() would. Throws FileError
// when the file turns out shorter or longer than it was when opened. REQUIRES: chunk_bytes > 0.
void encrypt_file(ContentFile& content, encryption::CipherHelper& cipher, const WriteBytes& write,
                  std::size_t chunk_bytes = kStreamChunkBytes);

// The randomized encryption of content whose length is known only when it ends, at most `bound`
// bytes, handed over in pieces: the prefix goes to `write` at once, each piece as it comes. The
// cipher's nonce moves past `bound` bytes at the start, so the counter values of the whole bound
// are taken whatever the content turns out to be.
class BoundedEncryption {
 public:
  // Throws CryptoError as CipherHelper::begin_encryption() does.
  BoundedEncryption(encryption::CipherHelper& cipher, std::uint64_t bound, WriteBytes write);

  // Encrypts `piece` and hands it on. Throws CryptoError, before anything is written, when the
  // content would run past the bound.
  void add(std::span<const std::uint8_t> piece);
  // The content's bytes so far.
  [[nodiscard]] std::uint64_t length() const { return length_; }

 private:
  encryption::CipherHelper::Encryption encryption_;
  WriteBytes write_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t length_ = 0;
};

}  // namespace velquorra::insert_data
