// The text of the error an operation throws, for tests that check it exactly.
#pragma once

#include <string>

namespace velquorra::testing {

// Calls `operation`; the what() of the `ErrorType` it throws, or "" when it throws none.
template <typename ErrorType, typename Operation>
std::string error_text_of(Operation&& operation) {
  try {
    static_cast<void>(operation());
  } catch (const ErrorType& error) {
    return error.what();
  }
  return {};
}

}  // namespace velquorra::testing
