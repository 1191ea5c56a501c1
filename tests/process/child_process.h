// Runs the built tool as a child process, the way a user's shell would.
#ifndef FIFO_TESTS_CHILD_PROCESS_H
#define FIFO_TESTS_CHILD_PROCESS_H

#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace child_process {

enum class Stdout {
    Captured,   // a pipe the test reads to the end
    Closed,     // descriptor 1 closed before the tool starts
    BrokenPipe, // a pipe whose reader is already gone
    File,       // redirected to outputFile
    Stalled,    // a pipe whose reader never reads
};

struct Options {
    std::string program;
    std::vector<std::string> arguments;
    std::vector<std::string> environment; // NAME=value, added to a clean set
    Stdout stdoutMode = Stdout::Captured;
    std::string outputFile;
    unsigned runAsUser = 0; // a user id other than 0 drops root in the child
    // Called with the output read so far; returning true sends SIGINT once.
    std::function<bool(const std::string &)> interruptWhen;
    // When not 0, stopSignal is sent this many milliseconds after the start.
    unsigned stopAfterMs = 0;
    int stopSignal = SIGTERM;
    // A child still running after this many seconds is killed; 0: never.
    unsigned killAfterSeconds = 0;
};

struct Result {
    std::string out;
    std::string err;
    bool exited = false;
    int exitStatus = -1;
    int signal = 0;
    // From the stop signal to the child's end, when one was sent.
    long long stopToEndMs = -1;
};

Result Run(const Options &options);

std::string ReadFile(const std::string &path);

} // namespace child_process

#endif
