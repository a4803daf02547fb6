/// @file
/// The address map: which node holds what, as public-key hex → (ip, port), both text.
///
/// Entries keep the order in which their keys first came; setting a key again keeps its place and
/// takes the new ip and port. Two maps are equal when they hold the same keys with the same
/// entries, whatever the order.
///
/// Shared with the rest of the process: nothing. The library is meant for one thread.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velquorra/export.hpp"

namespace velquorra {

/// Where a node can be reached: its ip and port as text.
struct AddressEntry {
  std::string ip;    ///< The node's ip.
  std::string port;  ///< The node's port.
  /// True when ip and port are equal.
  bool operator==(const AddressEntry&) const = default;
};

/// Which node holds what: public-key hex → AddressEntry, in the order in which the keys first
/// came.
///
/// Setting a key again keeps its place and takes the new ip and port. Two maps compare equal (==)
/// when they hold the same keys with the same entries, whatever the order.
class VELQUORRA_NODE_EXPORT AddressMap {
 public:
  /// One entry: a public-key hex and its address.
  using value_type = std::pair<std::string, AddressEntry>;
  /// Iterates over the entries in the order of the keys' first appearance.
  using const_iterator = std::vector<value_type>::const_iterator;

  /// An empty map.
  AddressMap() = default;
  /// The entries in this order, as set() one after another would leave them.
  AddressMap(std::initializer_list<value_type> entries);

  /// Sets the entry of `pubkey`: a new key goes last, a known one keeps its place.
  void set(std::string_view pubkey, AddressEntry entry);

  /// The entry of `pubkey`, or null when the map has none.
  [[nodiscard]] const AddressEntry* find(std::string_view pubkey) const;
  /// True when the map has an entry for `pubkey`.
  [[nodiscard]] bool contains(std::string_view pubkey) const { return find(pubkey) != nullptr; }

  /// The number of entries.
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  /// True when the map has no entry.
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  /// The first entry, in the order of the keys' first appearance.
  [[nodiscard]] const_iterator begin() const { return entries_.begin(); }
  /// Past the last entry.
  [[nodiscard]] const_iterator end() const { return entries_.end(); }

  /// The same keys with the same entries; the order plays no part.
  friend VELQUORRA_NODE_EXPORT bool operator==(const AddressMap& a, const AddressMap& b);

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };

  std::vector<value_type> entries_;
  // Position of each key in entries_.
  std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> positions_;
};

}  // namespace velquorra
