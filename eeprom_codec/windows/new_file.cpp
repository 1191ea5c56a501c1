/*
 * Creates the file only where the path is free; _O_BINARY and "wb" keep newline bytes from being
 * expanded on writing.
 */
#include "new_file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

std::FILE *CreateNewFile(const std::string &path)
{
    const int descriptor =
        _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (descriptor < 0) {
        return nullptr;
    }
    std::FILE *file = _fdopen(descriptor, "wb");
    if (file == nullptr) {
        _close(descriptor);
    }
    return file;
}
