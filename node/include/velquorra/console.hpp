/// @file
/// The console sink: the one stream through which the library writes its console lines
/// (progress, warnings, "#Error" lines, reports).
///
/// Standard output unless the host program chooses another; what is written, and in which order,
/// does not depend on the choice.
///
/// Shared with the rest of the process: the sink itself, one for the whole process. The library is
/// meant for one thread.
#pragma once

#include <iosfwd>

#include "velquorra/export.hpp"

/// The console sink: the stream that receives the library's console lines.
namespace velquorra::console {

/// The stream that receives the library's console lines.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::ostream& out();

/// Sends the library's console lines to `stream` from now on and returns the stream that received
/// them before, so that a caller can put it back.
///
/// @pre `stream` outlives its time as the sink.
VELQUORRA_NODE_EXPORT std::ostream& set_output(std::ostream& stream);

}  // namespace velquorra::console
