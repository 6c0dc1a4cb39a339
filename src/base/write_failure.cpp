/*
 * Whitelists disk-related errno values and turns them into a message suffix, which callers can
 * append without testing for an empty result.
 */
#include "base/write_failure.hpp"

#include <cerrno>
#include <system_error>

namespace quellarion {

std::string write_failure_reason(int err) {
    switch (err) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
        case EIO:
        case EROFS:
            return ": " + std::error_code(err, std::system_category()).message();
        default:
            return std::string();
    }
}

}  // namespace quellarion
