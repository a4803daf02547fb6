// Encryption of a whole file in bounded memory: the file is read, encrypted and written piece by
// piece, one keystream across the pieces, so the result is byte for byte the one-call encryption.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "internal/file_descriptor.hpp"
#include "velquorra/encryption.hpp"

namespace velquorra::insert_data {

inline constexpr std::size_t kStreamChunkBytes = std::size_t{256} << 10;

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

}  // namespace velquorra::insert_data
