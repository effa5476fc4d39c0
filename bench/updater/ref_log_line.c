/*
 * Builds the whole line in a stack buffer first, so that one write appends it.
 */
#include "ref_log_line.h"

#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

int ref_log_line(const char* path) {
    char line[256];
    const time_t now = time(NULL);
    struct tm local;
    localtime_r(&now, &local);
    size_t n = strftime(line, sizeof line, "%d/%m/%Y %H:%M:%S", &local);
    n += (size_t)snprintf(line + n, sizeof line - n,
                          " Read from page: True : 4096 : 4096 :: LogFN 2\r\n");
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    /* A short write counts as failure. The descriptor is closed either way, and a failing close
       also gives -1. */
    const int written = write(fd, line, n) == (ssize_t)n ? 0 : -1;
    return close(fd) == 0 ? written : -1;
}
