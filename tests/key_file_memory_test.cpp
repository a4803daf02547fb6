// Reading a key file, or a private key's text, leaves no copy of the secret in memory given back to
// the heap, also when it turns out to hold no key: the caller that wipes the text it was handed
// leaves nothing of the key behind.
//
// This test program replaces the global operator new and delete (on malloc and free), so that it
// can look into every block freed while a test watches for a secret. It also interposes read, so
// that a test can make the file grow after its size was taken and before it is read.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <optional>
#include <string>

#include "support/node_folder.hpp"
#include "velquorra/error.hpp"
#include "velquorra/files.hpp"
#include "velquorra/keys.hpp"
#include "velquorra/rsa_helper.hpp"
#include "velquorra/secret.hpp"

namespace {

// The start of the secret watched for; outside the heap, so that it is never freed itself.
constexpr std::size_t kWatchedLength = 32;
char watched[kWatchedLength];
bool watching = false;
bool freed_a_copy = false;

void look_into(void* block) noexcept {
  if (!watching || block == nullptr) return;
  if (::memmem(block, ::malloc_usable_size(block), watched, kWatchedLength) != nullptr) freed_a_copy = true;
}

// What the first read while watching appends to the file "secret_key" first.
char growth[velquorra::files::kMaxKeyFileSize];
std::size_t growth_length = 0;

void grow_the_file_once() noexcept {
  if (!watching || growth_length == 0) return;
  const int fd = ::open("secret_key", O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  static_cast<void>(::write(fd, growth, growth_length));
  static_cast<void>(::close(fd));
  growth_length = 0;
}

void* allocate(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, std::size_t size) {
  static auto* const real = reinterpret_cast<ssize_t (*)(int, void*, std::size_t)>(::dlsym(RTLD_NEXT, "read"));
  grow_the_file_once();
  return real(fd, buffer, size);
}

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept {
  look_into(block);
  std::free(block);
}
void operator delete[](void* block) noexcept {
  look_into(block);
  std::free(block);
}
void operator delete(void* block, std::size_t /*size*/) noexcept {
  look_into(block);
  std::free(block);
}
void operator delete[](void* block, std::size_t /*size*/) noexcept {
  look_into(block);
  std::free(block);
}

namespace velquorra::files {
namespace {

class KeyFileMemoryTest : public testing::NodeFolderTest {};

// Hex text of `size` characters that no other text of the test holds.
std::string secret_text(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text.push_back("0123456789abcdef"[(i * 7 + i / 16) % 16]);
  return text;
}

TEST_F(KeyFileMemoryTest, ReadKeyFileLeavesNoCopyOfItsTextInFreedMemory) {
  struct Case {
    const char* name;
    std::size_t size;      // when its size is taken
    std::size_t grown_by;  // after that, before it is read
  };
  const Case cases[] = {
      {"a 2048-bit private key as hex", 2400, 0},
      {"a file larger than one read", 20000, 0},
      {"a file at the bound", kMaxKeyFileSize, 0},
      {"a file that grew while it was read", 2400, 20000},
      {"a file that grew to the bound", 2400, kMaxKeyFileSize - 2400},
      {"a file that grew past the bound", 2400, kMaxKeyFileSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t final_size = c.size + c.grown_by;
    {
      const std::string text = secret_text(final_size);
      std::memcpy(watched, text.data(), kWatchedLength);
      std::memcpy(growth, text.data() + c.size, c.grown_by);
      growth_length = c.grown_by;
      std::ofstream("secret_key", std::ios::binary) << text.substr(0, c.size);
    }
    freed_a_copy = false;
    bool refused_as_too_large = false;
    bool read_whole_text = false;
    watching = true;
    try {
      std::optional<std::string> content = read_small_file_if_exists("secret_key", kMaxKeyFileSize);
      read_whole_text =
          content && content->size() == final_size && std::memcmp(content->data(), watched, kWatchedLength) == 0;
      if (content) detail::cleanse(content->data(), content->size());
    } catch (const RefusedFileError& error) {
      refused_as_too_large = error.reason() == RefusedFileError::Reason::kTooLarge;
    }
    watching = false;
    if (final_size > kMaxKeyFileSize) {
      EXPECT_TRUE(refused_as_too_large);
    } else {
      EXPECT_TRUE(read_whole_text);
    }
    EXPECT_FALSE(freed_a_copy) << "a block freed while the file was read held its text";
  }
}

// Secret bytes, not an RSA key in any form: another kind of private key, for instance.
std::string secret_bytes(std::size_t size) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>(0x30 + (i * 37 + i / 7) % 0xc0));
  return bytes;
}

// Whether `run` lets a block holding `secret` go back to the heap unwiped.
template <typename Run>
bool frees_a_copy_of(std::string_view secret, Run run) {
  std::memcpy(watched, secret.data(), kWatchedLength);
  freed_a_copy = false;
  watching = true;
  run();
  watching = false;
  return freed_a_copy;
}

TEST_F(KeyFileMemoryTest, KeyTextThatHoldsNoKeyLeavesNoCopyInFreedMemory) {
  const std::string der = secret_bytes(1200);
  { std::ofstream("private.der", std::ios::binary) << der; }
  bool refused = false;
  const bool load_freed_a_copy = frees_a_copy_of(der, [&] {
    try {
      static_cast<void>(rsa_helper::load_key("private.der"));
    } catch (const CryptoError&) {
      refused = true;
    }
  });
  EXPECT_TRUE(refused);
  EXPECT_FALSE(load_freed_a_copy) << "load_key of a file that holds no RSA key";

  std::string hex;
  for (const unsigned char byte : der) {
    hex.push_back("0123456789abcdef"[byte >> 4]);
    hex.push_back("0123456789abcdef"[byte & 0x0f]);
  }
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"a stray character near the end", hex.substr(0, hex.size() - 2) + "x0"},
      {"an odd number of digits", hex + "0"},
      {"well-formed hex of no key", hex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refused = false;
    const bool from_hex_freed_a_copy = frees_a_copy_of(der, [&] {
      try {
        static_cast<void>(PrivateKey::from_hex(c.text));
      } catch (const CryptoError&) {
        refused = true;
      }
    });
    EXPECT_TRUE(refused);
    EXPECT_FALSE(from_hex_freed_a_copy) << "PrivateKey::from_hex: a block freed held the decoded bytes";
  }
}

}  // namespace
}  // namespace velquorra::files
