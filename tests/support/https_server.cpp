#include "support/https_server.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>

extern char** environ;

namespace test_support {

HttpsServer::HttpsServer() {
    m_tls_dir = std::filesystem::path(TANDEMORA_TEST_TLS_DIR) / std::to_string(getpid());
    std::string root_template = (std::filesystem::temp_directory_path() / "tandemora-docroot-XXXXXX").string();
    if (!mkdtemp(root_template.data())) return;
    m_document_root = root_template;

    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string script = std::string(TANDEMORA_SOURCE_DIR) + "/tests/support/https_server.py";
    std::string tls = m_tls_dir.string();
    std::string root = m_document_root.string();
    char* argv[] = {const_cast<char*>("/usr/bin/python3"), script.data(), tls.data(), root.data(), nullptr};
    int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        m_pid = -1;
        close(out[0]);
        return;
    }
    // The port line, within a bounded time (key generation takes a moment).
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        char buffer[64];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (line.find('\n') != std::string::npos) m_port = static_cast<std::uint16_t>(std::atoi(line.c_str()));
}

HttpsServer::~HttpsServer() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    std::error_code ignored;
    if (!m_document_root.empty()) std::filesystem::remove_all(m_document_root, ignored);
    std::filesystem::remove_all(m_tls_dir, ignored);
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

}  // namespace test_support
