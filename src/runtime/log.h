#pragma once

// The levelled diagnostic log of the services and the shell. By default Error records become
// diagnostic lines on standard error (base::diagnostic) and Debug records are dropped; a sink
// installed in its place (a test, a debugging session) sees every record.

#include <functional>
#include <string_view>

namespace runtime {

enum class LogLevel { Debug, Error };

using LogSink = std::function<void(LogLevel level, std::string_view text)>;

// Hands the record to the sink, if one is installed; callable from any thread.
void log(LogLevel level, std::string_view text) noexcept;

// The sink in place at start: Error records to base::diagnostic.
void default_log_sink(LogLevel level, std::string_view text);

// Installs `sink` (none when empty: every record dropped) and returns the one it replaces.
LogSink set_log_sink(LogSink sink);

}  // namespace runtime
