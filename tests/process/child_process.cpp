#include "child_process.h"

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
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        std::abort();
    }
    if (options.stdoutMode == Stdout::BrokenPipe) {
        close(outPipe[0]);
        outPipe[0] = -1;
    }

    std::vector<std::string> arguments = {options.program};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char *> argv;
    for (std::string &argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment = options.environment;
    for (const char *inherited : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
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
        if (options.stdoutMode == Stdout::Closed) {
            close(STDOUT_FILENO);
        } else {
            dup2(outPipe[1], STDOUT_FILENO);
        }
        dup2(errPipe[1], STDERR_FILENO);
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        execve(options.program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    if (options.stdoutMode != Stdout::Captured && outPipe[0] >= 0) {
        close(outPipe[0]);
        outPipe[0] = -1;
    }

    Result result;
    bool interrupted = false;
    int open = (outPipe[0] >= 0 ? 1 : 0) + 1;
    while (open > 0) {
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            continue;
        }
        for (int index = 0; index < 2; ++index) {
            if (fds[index].fd >= 0 && (fds[index].revents & (POLLIN | POLLHUP)) != 0) {
                std::string *into = index == 0 ? &result.out : &result.err;
                const size_t before = into->size();
                Drain(fds[index].fd, into);
                if (into->size() == before) {
                    close(fds[index].fd);
                    (index == 0 ? outPipe[0] : errPipe[0]) = -1;
                    --open;
                }
            }
        }
        if (!interrupted && options.interruptWhen && options.interruptWhen(result.out)) {
            kill(child, SIGINT);
            interrupted = true;
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    result.exited = WIFEXITED(status);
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
