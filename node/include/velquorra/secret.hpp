/// @file
/// Storage for secrets (the private key's hex text and DER bytes) that is wiped before it goes back
/// to the heap, so that no freed block keeps a copy of the key.
///
/// Shared with the rest of the process: nothing. The library is meant for one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velquorra/export.hpp"

namespace velquorra {

namespace detail {
/// Overwrites `size` bytes at `data` with zeros, in a way the compiler cannot leave out.
VELQUORRA_NODE_EXPORT void cleanse(void* data, std::size_t size) noexcept;
}  // namespace detail

/// An allocator that wipes every block before it frees it.
template <typename T>
class CleansingAllocator {
 public:
  /// The element type.
  using value_type = T;

  CleansingAllocator() noexcept = default;
  /// The same allocator for another element type.
  template <typename U>
  CleansingAllocator(const CleansingAllocator<U>& /*other*/) noexcept {}

  /// Room for `count` elements.
  [[nodiscard]] T* allocate(std::size_t count) { return std::allocator<T>{}.allocate(count); }
  /// Wipes the block, then frees it.
  void deallocate(T* block, std::size_t count) noexcept {
    detail::cleanse(block, count * sizeof(T));
    std::allocator<T>{}.deallocate(block, count);
  }

  /// Every such allocator frees what any other allocated.
  template <typename U>
  friend bool operator==(const CleansingAllocator& /*a*/, const CleansingAllocator<U>& /*b*/) noexcept {
    return true;
  }
};

/// Secret text, such as a private-key hex: a string whose memory is wiped when it is freed,
/// reallocated or the text is destroyed (short texts live inside the object and are wiped there).
///
/// It converts to std::string_view; a std::string copy of it must be made explicitly, and is not
/// wiped.
class SecretText : public std::basic_string<char, std::char_traits<char>, CleansingAllocator<char>> {
 public:
  /// The string type this is.
  using Base = std::basic_string<char, std::char_traits<char>, CleansingAllocator<char>>;
  using Base::Base;

  SecretText() = default;
  /// A copy of `text`.
  explicit SecretText(std::string_view text) : Base(text.data(), text.size()) {}
  SecretText(const SecretText&) = default;                 ///< A copy, wiped in its turn.
  SecretText(SecretText&&) noexcept = default;             ///< Takes the text over.
  SecretText& operator=(const SecretText&) = default;      ///< A copy, wiped in its turn.
  SecretText& operator=(SecretText&&) noexcept = default;  ///< Takes the text over.
  /// Wipes the text, also a short one kept inside the object (or left there by a move).
  ~SecretText() { detail::cleanse(data(), capacity()); }
};

/// Secret bytes, such as a private key's DER encoding: a byte vector whose memory is wiped when it
/// is freed or reallocated.
using SecretBytes = std::vector<std::uint8_t, CleansingAllocator<std::uint8_t>>;

}  // namespace velquorra
