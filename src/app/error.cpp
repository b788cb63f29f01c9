#include "shell/error.h"

#include <cstring>

namespace shell {

ShellError ShellError::thread_creation(int error_number) {
    return {ShellErrorKind::ThreadCreation, "unable to create thread with 8MiB stack: " +
                                                std::string(std::strerror(error_number)) + " (os error " +
                                                std::to_string(error_number) + ")"};
}

}  // namespace shell
