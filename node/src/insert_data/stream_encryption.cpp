#include "insert_data/stream_encryption.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <span>
#include <utility>

#include "insert_data/write_behind.hpp"
#include "internal/text.hpp"
#include "velquorra/error.hpp"

namespace velquorra::insert_data {
namespace {

using internal::read_full;
using internal::read_some;
using internal::throw_file_error;

std::span<char> as_chars(std::span<std::uint8_t> bytes) {
  return {reinterpret_cast<char*>(bytes.data()), bytes.size()};
}

}  // namespace

ContentFile::ContentFile(const std::filesystem::path& file_path)
    : path(file_path), descriptor(::open(file_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
  if (!descriptor.is_open()) throw_file_error("cannot open", path);
  struct stat status {};
  if (::fstat(descriptor.get(), &status) != 0) throw_file_error("cannot inspect", path);
  if (!S_ISREG(status.st_mode)) throw FileError("not a regular file: " + internal::escape_for_console(path.string()));
  length = static_cast<std::uint64_t>(status.st_size);
  // Only a hint: reading works the same without it.
  static_cast<void>(::posix_fadvise(descriptor.get(), 0, 0, POSIX_FADV_SEQUENTIAL));
}

void encrypt_file(ContentFile& content, encryption::CipherHelper& cipher, const WriteBytes& write,
                  std::size_t chunk_bytes) {
  auto encryption = cipher.begin_encryption(content.length, true);
  write(encryption.prefix());

  // A file of one piece is written at once. A longer one is written a piece behind its
  // encryption, from two buffers: one is read into and encrypted while the other is written.
  const auto buffer_bytes = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_bytes, content.length));
  const std::size_t buffer_count = content.length > buffer_bytes ? 2 : 1;
  const std::size_t buffers_bytes = std::max<std::size_t>(buffer_count * buffer_bytes, 1);
  // Left uninitialized: every byte is read into before it is used.
  // NOLINTNEXTLINE(modernize-avoid-c-arrays): std::array and std::vector would zero it first
  const auto buffers = std::make_unique_for_overwrite<std::uint8_t[]>(buffers_bytes);
  write_pieces(write, buffer_count > 1, [&](PieceWriter& pieces) {
    for (std::size_t next = 0; encryption.remaining() > 0; next = (next + 1) % buffer_count) {
      const std::span<std::uint8_t> buffer(buffers.get() + next * buffer_bytes, buffer_bytes);
      const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_bytes, encryption.remaining()));
      const std::size_t got = read_full(content.descriptor.get(), as_chars(buffer.first(wanted)), content.path);
      if (got < wanted)
        throw FileError("file shrank while being read: " + internal::escape_for_console(content.path.string()));
      const std::span<std::uint8_t> piece = buffer.first(got);
      encryption.next(piece, piece);
      pieces.write(piece);
    }
  });
  char probe = 0;
  if (read_some(content.descriptor.get(), std::span(&probe, 1), content.path) != 0) {
    throw FileError("file grew while being read: " + internal::escape_for_console(content.path.string()));
  }
}

BoundedEncryption::BoundedEncryption(encryption::CipherHelper& cipher, std::uint64_t bound, WriteBytes write)
    : encryption_(cipher.begin_encryption(bound, true)), write_(std::move(write)) {
  write_(encryption_.prefix());
}

void BoundedEncryption::add(std::span<const std::uint8_t> piece) {
  buffer_.resize(piece.size());
  encryption_.next(piece, buffer_);
  write_(std::span<const std::uint8_t>(buffer_));
  length_ += piece.size();
}

}  // namespace velquorra::insert_data
