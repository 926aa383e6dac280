// Where vel-iconv writes, made so that no file is ever lost to it.
//
// A regular file, or a name where none is yet, is written as a temporary
// file in the same directory and renamed into place when the conversion
// ends: until then the old content stays whole, an input may be the output
// (the conversion is then in place), and SIGINT, SIGTERM or SIGHUP remove
// the temporary file and leave the old one as it was. A symbolic link is
// followed, and its target replaced, not the link. Everything else is
// written directly: standard output, a FIFO, a device, a name for an open
// descriptor (/dev/stdin, /proc/self/fd/N), and a file whose directory
// takes no new files.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace vel::tool {

class OutputFile {
  public:
    // "" or "-": standard output. nullopt with `message` set when the output
    // cannot be opened; nothing at `path` has changed then.
    static std::optional<OutputFile> open(const std::string &path, std::string &message);

    OutputFile(OutputFile &&other) noexcept;
    OutputFile &operator=(OutputFile &&) = delete;
    OutputFile(const OutputFile &) = delete;
    ~OutputFile();  // discards an output not committed

    int descriptor() const noexcept { return fd_; }
    // Written directly, so the file it writes must not be read as an input:
    // what fstat says of it.
    bool is_direct() const noexcept { return temporary_.empty(); }
    const struct stat &status() const noexcept { return status_; }
    const std::string &name() const noexcept { return name_; }

    // Truncates a regular file written directly; call once it is known not
    // to be an input. The message, or nullopt.
    std::optional<std::string> start();
    // Ends the output: closes it and renames a temporary file into place,
    // with the checks of both. The message, or nullopt.
    std::optional<std::string> commit();
    // Removes a temporary file, leaving the old file whole.
    void discard() noexcept;

  private:
    OutputFile(int fd, bool owned, std::string name) noexcept
        : fd_(fd), owned_(owned), name_(std::move(name)) {}

    int fd_;
    bool owned_;
    std::string name_;       // as the user gave it, for messages
    std::string temporary_;  // the temporary file, or empty when written directly
    std::string final_;      // the file the temporary replaces
    struct stat status_ {};
};

}  // namespace vel::tool
