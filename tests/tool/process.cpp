/*
 * Starts programs as child processes and reports how they ended. One path runs a program to
 * completion: it sets up descriptors and limits between fork and exec, pumps the three standard
 * streams through pipes, then reaps the child with its resource usage. The other keeps a program
 * running while the caller writes to its input or signals it, discards its output, and ends by
 * waiting or by killing it on destruction. Failed system calls in the parent become exceptions; in
 * the child they become exit code 127.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

extern char **environ;

namespace vel::test {
namespace {

void must(bool ok, const char *what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// The result points into the strings' own buffers, so the vector passed in must outlive it and
// stay unchanged until execve. The closing null is the terminator execve requires.
std::vector<char *> pointers(std::vector<std::string> &strings) {
    std::vector<char *> result;
    for (std::string &s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

std::vector<std::string> environment_without(const std::vector<std::string> &names) {
    std::vector<std::string> result;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        bool dropped = false;
        // Matching on the name plus "=" drops only that exact variable: "PATH" removes "PATH=/bin"
        // but keeps "PATHS=x". With no names the whole environment is copied.
        for (const std::string &name : names)
            dropped |= variable.starts_with(name + "=");
        if (!dropped) result.push_back(variable);
    }
    return result;
}

Completion run(const Invocation &invocation) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the program from inheriting the pipe ends themselves; a leftover write
    // end of its own input would stop it from ever seeing end of file. The copies made by dup2
    // lack the flag and survive.
    must(::pipe2(in_pipe, O_CLOEXEC) == 0 && ::pipe2(out_pipe, O_CLOEXEC) == 0 &&
             ::pipe2(err_pipe, O_CLOEXEC) == 0,
         "pipe");
    // Copies and pointer arrays are built before the fork, so the child need not allocate memory
    // for them.
    std::vector<std::string> argv = invocation.argv;
    std::vector<std::string> environment =
        invocation.environment ? *invocation.environment : environment_without({});
    std::vector<char *> argv_pointers = pointers(argv);
    std::vector<char *> environment_pointers = pointers(environment);

    const pid_t child = ::fork();
    must(child >= 0, "fork");
    if (child == 0) {
        int in_fd = in_pipe[0];
        if (invocation.input_file) in_fd = ::open(invocation.input_file->c_str(), O_RDONLY);
        int out_fd = out_pipe[1];
        if (invocation.output_file)
            out_fd =
                ::open(invocation.output_file->c_str(),
                       O_WRONLY | O_CREAT | (invocation.append_output ? O_APPEND : O_TRUNC), 0666);
        if (in_fd < 0 || out_fd < 0) ::_exit(127);
        ::dup2(in_fd, STDIN_FILENO);
        ::dup2(out_fd, STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        // Runs after the dup2 calls, so listing 0, 1 or 2 starts the program without that standard
        // stream.
        for (const int fd : invocation.closed)
            ::close(fd);
        if (invocation.open_files_limit) {
            const rlimit limit{static_cast<rlim_t>(*invocation.open_files_limit),
                               static_cast<rlim_t>(*invocation.open_files_limit)};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(127);
        }
        if (invocation.file_size_limit) {
            const rlimit limit{static_cast<rlim_t>(*invocation.file_size_limit),
                               static_cast<rlim_t>(*invocation.file_size_limit)};
            // An ignored signal stays ignored across execve, so a write beyond the limit fails
            // with EFBIG instead of killing the program.
            std::signal(SIGXFSZ, SIG_IGN);
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
        }
        ::execve(argv_pointers[0], argv_pointers.data(), environment_pointers.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    // Feed standard input and drain both outputs at once, so neither side
    // blocks on a full pipe.
    Completion completion;
    size_t fed = 0;
    int in_fd = in_pipe[1];
    // With no text to feed, closing the write end at once gives a program reading the pipe an
    // immediate end of file.
    if (invocation.input_file || invocation.input.empty()) {
        ::close(in_fd);
        in_fd = -1;
    }
    // Writing to a program that has closed its input then returns an error here instead of killing
    // the test process. The setting is process-wide and is not restored.
    std::signal(SIGPIPE, SIG_IGN);
    // An output counts as open until read returns 0 or fails. End of file needs every write end
    // closed, hence the parent dropped its own copies first.
    int open_outputs = 2;
    char buffer[65536];
    while (open_outputs > 0 || in_fd >= 0) {
        // poll skips negative descriptors, so finished streams can stay in the array as -1. After
        // EINTR the zeroed revents make the pass do nothing.
        pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
        must(::poll(fds, 3, -1) >= 0 || errno == EINTR, "poll");
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                (i == 0 ? completion.output : completion.errors).append(buffer, got);
            } else {
                ::close(fds[i].fd);
                (i == 0 ? out_pipe[0] : err_pipe[0]) = -1;
                --open_outputs;
            }
        }
        if (in_fd >= 0 && fds[2].revents != 0) {
            // A trickle: a few bytes per write and a pause, so that the
            // program's reads return a few bytes each.
            size_t piece = invocation.input.size() - fed;
            if (invocation.input_trickle > 0) {
                piece = std::min(piece, invocation.input_trickle);
                ::usleep(300);
            }
            const ssize_t put = ::write(in_fd, invocation.input.data() + fed, piece);
            if (put > 0) fed += static_cast<size_t>(put);
            // A failed write drops the rest of the input, since a program may exit without reading
            // it all.
            if (put < 0 || fed == invocation.input.size()) {
                ::close(in_fd);
                in_fd = -1;
            }
        }
    }

    int status = 0;
    rusage usage{};
    must(::wait4(child, &status, 0, &usage) == child, "wait4");
    // A normal exit gives its own code; death by signal gives 128 plus the number, so SIGKILL (9)
    // reads as 137.
    completion.exit_code = WIFEXITED(status) ? WEXITSTATUS(status)
                                             : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    completion.peak_resident_kib = usage.ru_maxrss;
    return completion;
}

RunningProgram::RunningProgram(const std::vector<std::string> &argv,
                               const std::optional<std::vector<std::string>> &environment) {
    int in_pipe[2];
    must(::pipe2(in_pipe, O_CLOEXEC) == 0, "pipe");
    std::vector<std::string> arguments = argv;
    std::vector<std::string> variables = environment ? *environment : environment_without({});
    std::vector<char *> argv_pointers = pointers(arguments);
    std::vector<char *> environment_pointers = pointers(variables);
    std::signal(SIGPIPE, SIG_IGN);
    pid_ = ::fork();
    must(pid_ >= 0, "fork");
    if (pid_ == 0) {
        // Both outputs are discarded, so the program cannot stall on a pipe nobody reads.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(in_pipe[0], STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execve(argv_pointers[0], argv_pointers.data(), environment_pointers.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    input_ = in_pipe[1];
}

RunningProgram::~RunningProgram() {
    if (input_ >= 0) ::close(input_);
    // wait() sets the pid to -1, so only a program not yet reaped is killed here, never a reused
    // pid.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void RunningProgram::feed(const std::string &input) {
    size_t fed = 0;
    // A write may take only part of the input, so the loop resumes at the first unsent byte.
    while (fed < input.size()) {
        const ssize_t put = ::write(input_, input.data() + fed, input.size() - fed);
        if (put < 0 && errno == EINTR) continue;
        must(put > 0, "write");
        fed += static_cast<size_t>(put);
    }
}

void RunningProgram::signal(int signal_number) {
    must(::kill(pid_, signal_number) == 0, "kill");
}

int RunningProgram::wait() {
    // Closing the input first lets a program that reads to end of file finish; otherwise waitpid
    // could block forever.
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    int status = 0;
    must(::waitpid(pid_, &status, 0) == pid_, "waitpid");
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status)
                             : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace vel::test
