// The setup tool's run: database, key pair, public address and the notice for the user.
//
// Shared with the rest of the process: the program folder (the node database), the working
// directory (trans/ and the key files) and the console sink. Meant for one thread.
#pragma once

#include <string>
#include <string_view>

namespace velquorra::setup {

// Runs the setup steps: creates "trans" in the working directory, creates the node database in
// the program folder when it is missing, establishes the key pair (key files in the working
// directory), records the public address as the `ip` setting and prints the notice. Ends the
// process through ProcessExit where a step requires it.
void setup();

// The node program's command as the notice shows it: "./qorv.exe" when `operating_system` is
// "Windows", else "./qorv".
[[nodiscard]] std::string node_program_name(std::string_view operating_system);

}  // namespace velquorra::setup
