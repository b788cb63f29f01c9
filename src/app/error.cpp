/*
 * Words a thread-creation failure from an errno value, giving both the system's description and
 * the number.
 */
#include "app/error.h"

#include <cstring>

namespace app {

AppError AppError::thread_creation(int error_number) {
    return {AppErrorKind::ThreadCreation,
            "unable to create thread with 8MiB stack: " + std::string(std::strerror(error_number)) +
                " (os error " + std::to_string(error_number) + ")"};
}

}  // namespace app
