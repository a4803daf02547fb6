#include "velquorra/address_map.hpp"

#include <algorithm>

namespace velquorra {

AddressMap::AddressMap(std::initializer_list<value_type> entries) {
  for (const auto& [pubkey, entry] : entries) set(pubkey, entry);
}

void AddressMap::set(std::string_view pubkey, AddressEntry entry) {
  if (const auto known = positions_.find(pubkey); known != positions_.end()) {
    // A known key keeps its original place, so among duplicates the last entry wins.
    entries_[known->second].second = std::move(entry);
    return;
  }
  // Must precede the append: size() is still the new entry's index, 0 for the first.
  positions_.emplace(std::string(pubkey), entries_.size());
  entries_.emplace_back(std::string(pubkey), std::move(entry));
}

const AddressEntry* AddressMap::find(std::string_view pubkey) const {
  const auto known = positions_.find(pubkey);
  return known == positions_.end() ? nullptr : &entries_[known->second].second;
}

bool operator==(const AddressMap& a, const AddressMap& b) {
  if (a.size() != b.size()) return false;
  return std::ranges::all_of(a, [&b](const AddressMap::value_type& item) {
    const AddressEntry* other = b.find(item.first);
    return other != nullptr && *other == item.second;
  });
}

}  // namespace velquorra
