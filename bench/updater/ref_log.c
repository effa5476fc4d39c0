/* ref_log FILE COUNT: COUNT log lines appended to FILE, each with its own open, write and
   close, stamped with the local date and time: what a plain C program does for a log line. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: ref_log FILE COUNT\n");
        return 2;
    }
    const long count = atol(argv[2]);
    for (long i = 0; i < count; ++i) {
        char line[256];
        const time_t now = time(NULL);
        struct tm local;
        localtime_r(&now, &local);
        size_t n = strftime(line, sizeof line, "%d/%m/%Y %H:%M:%S", &local);
        n += (size_t)snprintf(line + n, sizeof line - n,
                              " Read from page: True : 4096 : 4096 :: LogFN 2\r\n");
        const int fd = open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0 || write(fd, line, n) != (ssize_t)n || close(fd) != 0) {
            perror("ref_log");
            return 1;
        }
    }
    return 0;
}
