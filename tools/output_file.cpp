#include "output_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <fmt/core.h>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace vel::tool {
namespace {

constexpr std::array kInterrupts = {SIGINT, SIGTERM, SIGHUP};

// The temporary file the handler removes: a copy made before the file is
// created, read by the handler only while `temporary_active` is set.
char *temporary_path = nullptr;
volatile sig_atomic_t temporary_active = 0;

extern "C" void remove_temporary_and_die(int signal_number) {
    if (temporary_active != 0) ::unlink(temporary_path);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// The interrupts held off while the temporary file comes and goes, so the
// handler never sees it half made or already renamed.
class InterruptsHeld {
  public:
    InterruptsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal_number : kInterrupts)
            sigaddset(&held, signal_number);
        ::sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~InterruptsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
    InterruptsHeld(const InterruptsHeld &) = delete;
    InterruptsHeld &operator=(const InterruptsHeld &) = delete;

  private:
    sigset_t before_;
};

void install_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (const int signal_number : kInterrupts) {
        struct sigaction action {};
        // An interrupt that the caller ignores (nohup, a background job) stays ignored.
        if (::sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            continue;
        action = {};
        action.sa_handler = remove_temporary_and_die;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal_number, &action, nullptr);
    }
}

std::string directory_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Where a write to `path` lands: the last target of its symbolic links.
// `names_descriptor` is set when the way there passes through /proc, where
// a name stands for an open descriptor rather than for a file.
std::string resolved(const std::string &path, bool &names_descriptor) {
    std::string current = path;
    names_descriptor = false;
    for (int hops = 0; hops < 40; ++hops) {
        char *parent = ::realpath(directory_of(current).c_str(), nullptr);
        if (parent == nullptr) return current;
        const std::string directory = parent;
        std::free(parent);
        if (directory == "/proc" || directory.starts_with("/proc/")) {
            names_descriptor = true;
            return current;
        }
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
        std::array<char, PATH_MAX> target{};
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size() - 1);
        if (length < 0) return current;
        const std::string next(target.data(), static_cast<size_t>(length));
        current = next.starts_with('/') ? next : directory + "/" + next;
    }
    return current;
}

mode_t mode_for_new_file() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

std::string message_for(const char *what, const std::string &name, int error) {
    return fmt::format("{} {}: {}", what, name, std::strerror(error));
}

}  // namespace

std::optional<OutputFile> OutputFile::open(const std::string &path, std::string &message) {
    if (path.empty() || path == "-") {
        OutputFile output(STDOUT_FILENO, false, "<stdout>");
        if (::fstat(STDOUT_FILENO, &output.status_) != 0) {
            message = message_for("cannot open output file", output.name_, errno);
            return std::nullopt;
        }
        return output;
    }

    bool names_descriptor = false;
    const std::string target = resolved(path, names_descriptor);
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (!names_descriptor && (!exists || S_ISREG(existing.st_mode))) {
        // The temporary file would replace a file the user may not write.
        if (exists && ::access(target.c_str(), W_OK) != 0) {
            message = message_for("cannot open output file", path, errno);
            return std::nullopt;
        }
        std::string temporary = directory_of(target) + "/.vel-iconv-XXXXXX";
        install_handlers();
        InterruptsHeld held;
        char *copy = ::strdup(temporary.c_str());
        if (copy == nullptr) {
            message = message_for("cannot open output file", path, ENOMEM);
            return std::nullopt;
        }
        const int fd = ::mkostemp(copy, O_CLOEXEC);
        if (fd >= 0) {
            std::free(temporary_path);
            temporary_path = copy;
            temporary_active = 1;
            OutputFile output(fd, true, path);
            output.temporary_ = copy;
            output.final_ = target;
            ::fstat(fd, &output.status_);
            if (::fchmod(fd, exists ? existing.st_mode & 07777 : mode_for_new_file()) != 0) {
                message = message_for("cannot open output file", path, errno);
                return std::nullopt;  // the destructor removes the temporary file
            }
            return output;
        }
        const int error = errno;
        std::free(copy);
        // A directory that takes no new files: write the file directly, as
        // a file that is not regular is.
        if (!exists || (error != EACCES && error != EPERM && error != EROFS)) {
            message = message_for("cannot open output file", path, error);
            return std::nullopt;
        }
    }

    // Opened without truncating, so that an output that turns out to be an
    // input is left as it was (see start).
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        message = message_for("cannot open output file", path, errno);
        return std::nullopt;
    }
    OutputFile output(fd, true, path);
    if (::fstat(fd, &output.status_) != 0) {
        message = message_for("cannot open output file", path, errno);
        return std::nullopt;
    }
    return output;
}

OutputFile::OutputFile(OutputFile &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      owned_(other.owned_),
      name_(std::move(other.name_)),
      temporary_(std::move(other.temporary_)),
      final_(std::move(other.final_)),
      status_(other.status_) {
    other.temporary_.clear();
}

OutputFile::~OutputFile() {
    discard();
}

std::optional<std::string> OutputFile::start() {
    if (!is_direct() || !owned_ || !S_ISREG(status_.st_mode)) return std::nullopt;
    if (::ftruncate(fd_, 0) != 0) return message_for("cannot truncate output file", name_, errno);
    return std::nullopt;
}

std::optional<std::string> OutputFile::commit() {
    if (fd_ < 0) return std::nullopt;
    const int fd = std::exchange(fd_, -1);
    if (owned_ && ::close(fd) != 0) {
        const int error = errno;
        discard();
        return message_for("cannot write output file", name_, error);
    }
    if (is_direct()) return std::nullopt;
    InterruptsHeld held;
    if (::rename(temporary_.c_str(), final_.c_str()) != 0) {
        const int error = errno;
        discard();
        return message_for("cannot write output file", name_, error);
    }
    temporary_active = 0;
    temporary_.clear();
    return std::nullopt;
}

void OutputFile::discard() noexcept {
    if (fd_ >= 0 && owned_) ::close(fd_);
    fd_ = -1;
    if (temporary_.empty()) return;
    InterruptsHeld held;
    ::unlink(temporary_.c_str());
    temporary_active = 0;
    temporary_.clear();
}

}  // namespace vel::tool
