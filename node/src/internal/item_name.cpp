/*
 * Prints the refusal line for an unusable item name and tells the caller whether there was one.
 */
#include "internal/item_name.hpp"

#include <ostream>

#include "velquorra/console.hpp"

namespace velquorra::internal {

bool refuse_item_name(std::string_view name) {
  const std::optional<std::string> refusal = item_name_error(name);
  if (refusal) console::out() << *refusal << '\n';
  return refusal.has_value();
}

}  // namespace velquorra::internal
