#pragma once

// Starts tests/support/https_server.py for one test process: a throwaway CA made by openssl,
// a leaf certificate for 127.0.0.1 and an HTTPS server on a free loopback port.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "support/program.h"

namespace test_support {

class HttpsServer {
  public:
    HttpsServer();
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    bool running() const { return m_port != 0; }
    std::uint16_t port() const { return m_port; }
    // "https://127.0.0.1:<port>" + path
    std::string url(const std::string& path) const;
    // Files put here are served under /files/<name>.
    const std::filesystem::path& document_root() const { return m_document_root; }
    // The throwaway CA, below the folder compiled into the test-support library.
    std::string ca_file() const { return (m_tls_dir / "ca.pem").string(); }

  private:
    std::unique_ptr<Program> m_server;
    std::uint16_t m_port = 0;
    std::filesystem::path m_tls_dir;
    std::filesystem::path m_document_root;
};

}  // namespace test_support
