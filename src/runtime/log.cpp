#include "runtime/log.h"

#include "base/diagnostic.h"

#include <memory>
#include <mutex>
#include <utility>

namespace runtime {
namespace {

// Guards the sink pointer; taken alone, never while the sink runs.
std::mutex g_sink_mutex;
std::shared_ptr<const LogSink> g_sink = std::make_shared<const LogSink>(default_log_sink);

}  // namespace

void default_log_sink(LogLevel level, std::string_view text) {
    if (level == LogLevel::Error) base::diagnostic(text);
}

void log(LogLevel level, std::string_view text) noexcept {
    std::shared_ptr<const LogSink> sink;
    {
        std::lock_guard lock(g_sink_mutex);
        sink = g_sink;
    }
    if (!sink) return;
    try {
        (*sink)(level, text);
    } catch (...) {
        // A failing sink loses its record; the caller goes on.
    }
}

LogSink set_log_sink(LogSink sink) {
    auto next = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
    std::lock_guard lock(g_sink_mutex);
    auto previous = std::exchange(g_sink, std::move(next));
    return previous ? *previous : LogSink();
}

}  // namespace runtime
