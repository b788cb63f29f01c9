/*
 * Runs the Python HTTPS server as a child process and learns its port from the first line it
 * prints. The constructor does not throw when a start step fails but leaves the port at zero,
 * which running() reports, so tests must check that before using url(). The destructor ends the
 * child and then removes both folders.
 */
#include "support/https_server.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>

namespace test_support {

HttpsServer::HttpsServer() {
    // The process id gives test processes running side by side separate folders.
    m_tls_dir = std::filesystem::path(TANDEMORA_TEST_TLS_DIR) / std::to_string(getpid());
    std::string root_template =
        (std::filesystem::temp_directory_path() / "tandemora-docroot-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string.
    if (!mkdtemp(root_template.data())) return;
    m_document_root = root_template;

    const std::string script = std::string(TANDEMORA_SOURCE_DIR) + "/tests/support/https_server.py";
    m_server = std::make_unique<Program>(
        std::vector<std::string>{"/usr/bin/python3", script, m_tls_dir.string(), m_document_root.string()});
    if (!m_server->started()) return;
    // The port line, within a bounded time (key generation takes a moment).
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The line may arrive in pieces, such as "543" and then "21\n", so reading goes on until the
    // newline. Each poll waits at most a second, which keeps the deadline effective.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{m_server->output(), POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        char buffer[64];
        ssize_t n = read(m_server->output(), buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    m_server->close_output();
    // Without the newline the digits may be cut short, so the port stays zero.
    if (line.find('\n') != std::string::npos) m_port = static_cast<std::uint16_t>(std::atoi(line.c_str()));
}

HttpsServer::~HttpsServer() {
    // The child goes first, so it cannot write into folders being removed.
    if (m_server) m_server->stop(SIGKILL);
    std::error_code ignored;
    if (!m_document_root.empty()) std::filesystem::remove_all(m_document_root, ignored);
    std::filesystem::remove_all(m_tls_dir, ignored);
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

}  // namespace test_support
