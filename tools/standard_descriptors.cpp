#include "standard_descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vel::tool {
namespace {

// Whether `fd` was closed; it is open now, on /dev/null if it was not.
bool reopen_if_closed(int fd) noexcept {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
    // The lowest free descriptor is `fd` itself, the lower ones being open.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
    }
    return true;
}

}  // namespace

ClosedAtStart open_standard_descriptors() noexcept {
    ClosedAtStart closed;
    closed.input = reopen_if_closed(STDIN_FILENO);
    closed.output = reopen_if_closed(STDOUT_FILENO);
    closed.errors = reopen_if_closed(STDERR_FILENO);
    return closed;
}

}  // namespace vel::tool
