// Encryption of a whole file in bounded memory: the file is read, encrypted and written piece by
// piece, one keystream across the pieces, so the result is byte for byte the one-call encryption.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "internal/file_descriptor.hpp"
#include "velquorra/encryption.hpp"
#include "velquorra/files.hpp"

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

// Writes the randomized encryption of `content` (prefix, then every byte) from the cipher's nonce
// to `out`, `chunk_bytes` at a time, and moves the nonce as encrypt() would. Throws FileError,
// without finishing `out`, when the file turns out shorter or longer than it was when opened.
// REQUIRES: chunk_bytes > 0.
void encrypt_file(ContentFile& content, encryption::CipherHelper& cipher, files::ReplacementFile& out,
                  std::size_t chunk_bytes = kStreamChunkBytes);

}  // namespace velquorra::insert_data
