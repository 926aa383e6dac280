// Runs a program as a user would from a shell: arguments, an environment,
// standard input from a string or a file, and standard output and error
// captured or sent to a file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vel::test {

struct Invocation {
    std::vector<std::string> argv;
    std::string input;                       // standard input, unless input_file
    size_t input_trickle = 0;                // if not 0: written this many bytes at a time
    std::optional<std::string> input_file;   // standard input read from this file
    std::optional<std::string> output_file;  // standard output written here, not captured
    bool append_output = false;              // output_file opened for appending, as by >>
    std::optional<std::vector<std::string>> environment;  // "NAME=value"; inherited when unset
    std::vector<int> closed;               // descriptors closed before the program starts
    std::optional<long> open_files_limit;  // ulimit -n
    std::optional<long> file_size_limit;   // ulimit -f, in bytes; SIGXFSZ ignored
};

struct Completion {
    int exit_code = -1;  // the exit status, or 128 + signal number
    std::string output;  // standard output, when captured
    std::string errors;  // standard error
    long peak_resident_kib = 0;
};

Completion run(const Invocation &invocation);

// A program left running, its standard input a pipe that the caller feeds,
// standard output and error sent to /dev/null: for what must happen while it
// runs. Killed and reaped on destruction if still running.
class RunningProgram {
  public:
    RunningProgram(const std::vector<std::string> &argv,
                   const std::optional<std::vector<std::string>> &environment = std::nullopt);
    ~RunningProgram();
    RunningProgram(const RunningProgram &) = delete;
    RunningProgram &operator=(const RunningProgram &) = delete;

    void feed(const std::string &input);  // all of it, blocking
    void signal(int signal_number);
    int wait();  // the exit status, or 128 + signal number

  private:
    int pid_ = -1;
    int input_ = -1;
};

// The current environment without the variables named.
std::vector<std::string> environment_without(const std::vector<std::string> &names);

}  // namespace vel::test
