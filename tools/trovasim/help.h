// The texts trovasim's help shows beside a command's usage: the leading
// comment of the tool's header that describes the command's facts and its
// script, taken from the header at build time (help_text.cmake), so the
// help and the header say the same.
#pragma once

namespace trovasim_help {

// The leading comment of tools/<header> without its comment marks; empty
// for a header the build did not take.
const char* HeaderText(const char* header);

}  // namespace trovasim_help
