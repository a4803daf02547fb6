// Writes the node's settings straight into the node database, as an operator editing them would.
#pragma once

#include <cstdint>
#include <string_view>

namespace velquorra::testing {

// Replaces every text setting `name` with one row holding `value`.
void set_text_setting(std::string_view name, std::string_view value);

// Replaces every integer setting `name` with one row holding `value`.
void set_int_setting(std::string_view name, std::int64_t value);

}  // namespace velquorra::testing
