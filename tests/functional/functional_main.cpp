// The functional-test build of the program: the same shell with the test build values (a
// loopback web-app address) and one extra trusted certificate, the leaf certificate that the
// test server presents. The certificate's path is fixed at build time; the tests write a fresh
// throwaway certificate there before they start the program.

#include "shell/run.h"

int main() {
    shell::RunOptions options;
    options.trusted_certificate = platform::TrustedCertificate{TANDEMORA_FUNCTIONAL_CERTIFICATE,
                                                               TANDEMORA_FUNCTIONAL_HOST};
    shell::run(options);
}
