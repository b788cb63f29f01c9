// The functional-test build of the program: the same shell with the test build values (a
// loopback web-app address) and one extra trusted certificate, the leaf certificate that the
// test server presents. The certificate's path is fixed at build time; the tests write a fresh
// throwaway certificate there before they start the program.

#include "shell/run.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    shell::RunOptions options;
    options.trusted_certificate = platform::TrustedCertificate{TANDEMORA_FUNCTIONAL_CERTIFICATE,
                                                               TANDEMORA_FUNCTIONAL_HOST};
    shell::run(std::vector<std::string>(argv, argv + argc), options);
}
