/*
 * Tests that the path is free and creates the file in one step, so an existing file is never
 * truncated.
 */
#include "new_file.h"

#include <fcntl.h>
#include <unistd.h>

std::FILE *CreateNewFile(const std::string &path)
{
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return nullptr;
    }
    std::FILE *file = fdopen(descriptor, "wb");
    if (file == nullptr) {
        close(descriptor);
    }
    return file;
}
