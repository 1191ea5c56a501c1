/*
 * Starts a program with posix_spawn, its standard output sent to a descriptor the caller chose,
 * and waits for it to end. One entry point times that span, the other collects the output through
 * a pipe. The child gets just the environment passed in, so an empty list means an empty
 * environment.
 */
#include "process_timing.h"

#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace process_timing {

namespace {

pid_t Spawn(const std::string &program, const std::vector<std::string> &arguments,
            const std::vector<std::string> &environment, int outputFd)
{
    // The argument array needs writable strings, and pointers into them are taken only once the
    // vector is complete, because growing it could move them.
    std::vector<std::string> argumentCopy = {program};
    argumentCopy.insert(argumentCopy.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &argument : argumentCopy) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environmentCopy = environment;
    std::vector<char *> envp;
    for (std::string &entry : environmentCopy) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate loses the close-on-exec flag, so the child keeps its standard output while the
    // original descriptor closes at exec.
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    pid_t child = -1;
    if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        child = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

} // namespace

double RunMilliseconds(const std::string &program, const std::vector<std::string> &environment)
{
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = Spawn(program, {}, environment, devNull);
    int status = 0;
    if (child > 0) {
        waitpid(child, &status, 0);
    }
    const auto end = std::chrono::steady_clock::now();
    close(devNull);
    // The exit status plays no part: a program that ran and failed still gives its time.
    return child > 0 ? std::chrono::duration<double, std::milli>(end - start).count() : -1.0;
}

std::string Output(const std::string &program, const std::vector<std::string> &arguments,
                   const std::vector<std::string> &environment)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return std::string();
    }
    const pid_t child = Spawn(program, arguments, environment, pipeFds[1]);
    // While the parent held a write end, the read loop would never see the end of the output.
    close(pipeFds[1]);
    std::string output;
    char chunk[4096];
    for (ssize_t count; (count = read(pipeFds[0], chunk, sizeof chunk)) > 0;) {
        output.append(chunk, static_cast<size_t>(count));
    }
    close(pipeFds[0]);
    int status = 0;
    if (child > 0) {
        // Reaped only after the pipe is drained, since a child blocked on a full pipe would never
        // exit.
        waitpid(child, &status, 0);
    }
    return output;
}

} // namespace process_timing
