#pragma once

// The levelled diagnostic log of the services and the shell. The program installs no sink, so
// by default nothing is shown; a sink (a test, a debugging session) sees every record.

#include <functional>
#include <string_view>

namespace runtime {

enum class LogLevel { Debug, Error };

using LogSink = std::function<void(LogLevel level, std::string_view text)>;

// Hands the record to the sink, if one is installed; callable from any thread.
void log(LogLevel level, std::string_view text) noexcept;

// Installs `sink` (none when empty) and returns the one it replaces.
LogSink set_log_sink(LogSink sink);

}  // namespace runtime
