/*
 * Starts a program with fork and execve, its standard streams wired as the options ask, and
 * gathers its output, its end and its timing. Run prepares arguments, environment and pipes before
 * the fork; the parent then loops over poll, takes in bytes through Drain, sends the signals that
 * fall due and reaps the child. A pipe end set to -1 is closed or set aside, and poll skips it.
 * ReadFile stands apart and serves tests that look at files a run left behind.
 */
#include "child_process.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace child_process {

namespace {

// Does a single read of up to 4096 bytes. At the end of the pipe or on an error it appends
// nothing, and Run takes the unchanged length as the sign to close that pipe.
void Drain(int fd, std::string *into)
{
    char chunk[4096];
    const ssize_t count = read(fd, chunk, sizeof chunk);
    if (count > 0) {
        into->append(chunk, static_cast<size_t>(count));
    }
}

} // namespace

Result Run(const Options &options)
{
    int outPipe[2];
    int errPipe[2];
    // O_CLOEXEC keeps the pipe ends themselves out of the program. The copies dup2 makes do not
    // carry the flag, so descriptors 1 and 2 survive execve.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        std::abort();
    }
    // Closed before the fork, so that no reader exists by the time the child first writes.
    if (options.stdoutMode == Stdout::BrokenPipe) {
        close(outPipe[0]);
        outPipe[0] = -1;
    }

    std::vector<std::string> arguments = {options.program};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of arguments, which must therefore not grow or go away
    // before execve. The same holds for envp and environment.
    for (std::string &argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment = options.environment;
    // Of the test's own environment only these names are handed on, and only when set; the
    // caller's entries come first.
    for (const char *inherited : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "WINEPREFIX",
                                  "WINEDEBUG", "WINEDLLOVERRIDES"}) {
        if (const char *value = std::getenv(inherited)) {
            environment.push_back(std::string(inherited) + "=" + value);
        }
    }
    std::vector<char *> envp;
    for (std::string &entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        // Every descriptor this opens is placed before standard output is
        // closed, so none of them can take its number.
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        if (devNull > STDERR_FILENO) {
            close(devNull);
        }
        dup2(errPipe[1], STDERR_FILENO);
        if (options.stdoutMode == Stdout::Closed) {
            close(STDOUT_FILENO);
        } else if (options.stdoutMode == Stdout::File) {
            const int file =
                open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            dup2(file, STDOUT_FILENO);
        } else {
            dup2(outPipe[1], STDOUT_FILENO);
        }
        // The group goes first: once setuid has given up root, setgid would be refused. The one
        // number serves as both group and user id.
        if (options.runAsUser != 0 &&
            (setgid(options.runAsUser) != 0 || setuid(options.runAsUser) != 0)) {
            _exit(126);
        }
        execve(options.program.c_str(), argv.data(), envp.data());
        // Reached only when execve failed; 127 is what a shell reports for a command it cannot
        // find. _exit leaves the stdio buffers copied from the parent unflushed.
        _exit(127);
    }
    // While the parent held a write end, its own read end would never report the end of the pipe.
    close(outPipe[1]);
    close(errPipe[1]);
    // A stalled pipe's reader stays open, unread, until the child has ended.
    int stalledReader = -1;
    if (options.stdoutMode == Stdout::Stalled) {
        // Out of poll's sight but still open: the pipe fills up and the child's write blocks
        // instead of failing.
        stalledReader = outPipe[0];
        outPipe[0] = -1;
    } else if (options.stdoutMode != Stdout::Captured && outPipe[0] >= 0) {
        close(outPipe[0]);
        outPipe[0] = -1;
    }

    // Reading ends when the child has exited and its pipes hold nothing more:
    // a helper it started (Wine's services) may keep the pipes open.
    Result result;
    bool interrupted = false;
    bool childExited = false;
    int status = 0;
    const auto started = std::chrono::steady_clock::now();
    bool killed = false;
    std::chrono::steady_clock::time_point stoppedAt;
    bool stopped = false;
    // Called right after the child is reaped. Without a stop signal stopToEndMs stays -1.
    auto noteEnd = [&] {
        if (stopped) {
            result.stopToEndMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - stoppedAt)
                                     .count();
        }
    };
    for (;;) {
        if (!stopped && options.stopAfterMs != 0 &&
            std::chrono::steady_clock::now() - started >
                std::chrono::milliseconds(options.stopAfterMs)) {
            kill(child, options.stopSignal);
            stopped = true;
            stoppedAt = std::chrono::steady_clock::now();
        }
        if (!killed && options.killAfterSeconds != 0 &&
            std::chrono::steady_clock::now() - started >
                std::chrono::seconds(options.killAfterSeconds)) {
            kill(child, SIGKILL);
            killed = true;
        }
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        // The 50 ms bound lets the timers and the child's exit be looked at even while no output
        // comes. After the exit the wait is 0, as only leftovers are fetched.
        const int ready = poll(fds, 2, childExited ? 0 : 50);
        bool readSomething = false;
        for (int index = 0; index < 2 && ready > 0; ++index) {
            // A pipe whose writers are gone and which is empty may report POLLHUP alone; the read
            // that follows then finds its end.
            if (fds[index].fd >= 0 && (fds[index].revents & (POLLIN | POLLHUP)) != 0) {
                std::string *into = index == 0 ? &result.out : &result.err;
                const size_t before = into->size();
                Drain(fds[index].fd, into);
                if (into->size() == before) {
                    close(fds[index].fd);
                    (index == 0 ? outPipe[0] : errPipe[0]) = -1;
                } else {
                    readSomething = true;
                }
            }
        }
        if (!interrupted && options.interruptWhen && options.interruptWhen(result.out)) {
            kill(child, SIGINT);
            interrupted = true;
        }
        if (outPipe[0] < 0 && errPipe[0] < 0 && !childExited) {
            waitpid(child, &status, 0);
            noteEnd();
            break;
        }
        if (childExited && !readSomething) {
            break;
        }
        // The exit does not end the loop here: another pass picks up what the child wrote just
        // before it ended.
        if (!childExited && waitpid(child, &status, WNOHANG) == child) {
            childExited = true;
            noteEnd();
        }
    }
    for (int fd : {outPipe[0], errPipe[0], stalledReader}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    result.exited = WIFEXITED(status);
    // A child ended by a signal has no exit status, so it shows -1 here and the signal's number
    // below.
    result.exitStatus = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace child_process
