#include "shell/run.h"

#include <string>
#include <vector>

// GnuTLS comes in only with libcurl's protocol libraries (RTMP, LDAP), which this program never
// uses. Its set-up at load time (priorities, PKCS #11 modules: about 0.8 MiB of the process) is
// skipped the way its header offers to programs: whoever uses it, GIO's TLS module and those
// libraries, calls gnutls_global_init() first. GnuTLS looks the hook up among the program's
// dynamic symbols, so it is exported by name (src/CMakeLists.txt) and kept although nothing here
// calls it.
extern "C" int _gnutls_global_init_skip();
extern "C" [[gnu::used]] int _gnutls_global_init_skip() {
    return 1;
}

int main(int argc, char** argv) {
    shell::RunOptions options;
    // Only test builds (cmake -DTANDEMORA_TEST_CA_FILE=... -DTANDEMORA_TEST_PKEXEC=...) have these.
#ifdef TANDEMORA_TEST_CA_FILE
    options.update_test_ca_file = TANDEMORA_TEST_CA_FILE;
#endif
#ifdef TANDEMORA_TEST_PKEXEC
    options.update_elevation_program = TANDEMORA_TEST_PKEXEC;
#endif
    shell::run(std::vector<std::string>(argv, argv + argc), options);
}
