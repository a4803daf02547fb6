#include "velquorra/console.hpp"

#include <iostream>
#include <utility>

namespace velquorra::console {
namespace {

// A function-local static, so that the sink is ready for code that prints during static
// initialisation.
std::ostream*& sink() {
  static std::ostream* stream = &std::cout;
  return stream;
}

}  // namespace

std::ostream& out() { return *sink(); }

std::ostream& set_output(std::ostream& stream) { return *std::exchange(sink(), &stream); }

}  // namespace velquorra::console
