#pragma once

// The options the program answers by itself, before anything else: no configuration thread,
// no display, no hand-over to a running copy. Any other command line starts the program as
// usual (its arguments keep their meaning: `tandemora:` links, the rest ignored).

#include <cstdio>
#include <optional>
#include <span>
#include <string>

namespace shell {

// When the first argument after the program path is one of the options, carries it out and
// returns the process's exit status; otherwise nothing.
std::optional<int> run_command_line_option(std::span<const std::string> arguments, std::FILE* out,
                                           std::FILE* err);

}  // namespace shell
