#include "velquorra/console.hpp"

#include <iostream>
#include <utility>

#include "internal/text.hpp"

namespace velquorra::console {
namespace {

// A function-local static, so that the sink is ready for code that prints during static
// initialisation. It is the one piece of shared state the console needs: set_output() moves it.
std::ostream*& sink() {
  static std::ostream* stream = &std::cout;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
  return stream;
}

}  // namespace

std::ostream& out() { return *sink(); }

std::ostream& set_output(std::ostream& stream) { return *std::exchange(sink(), &stream); }

std::string escaped(std::string_view text) { return internal::escape_for_console(text); }

}  // namespace velquorra::console
