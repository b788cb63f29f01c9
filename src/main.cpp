#include "shell/run.h"

#include <string>
#include <vector>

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
