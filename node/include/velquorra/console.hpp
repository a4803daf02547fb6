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
#include <string>
#include <string_view>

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

/// `text` as the library prints outside text: control characters, line and paragraph separators,
/// bidirectional marks and bytes that are not valid UTF-8 written as escapes (\\n, \\xHH and
/// the like), so that the text can neither start a line of its own nor send the terminal a
/// command. Printable text, UTF-8 included, comes back as it is.
[[nodiscard]] VELQUORRA_NODE_EXPORT std::string escaped(std::string_view text);

}  // namespace velquorra::console
