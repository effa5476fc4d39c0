/* ref_clean IN OUT: the answer file's lines, cleaned, into OUT, with plain read and write. */
#include "ref_cleaner.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

enum { BLOCK = 64 * 1024 };

static int write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0)
            return -1;
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: ref_clean IN OUT\n");
        return 2;
    }
    const int in = open(argv[1], O_RDONLY);
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0) {
        perror("ref_clean");
        return 1;
    }
    static char buf[BLOCK];
    /* A line of spaces longer than a block is not in the benchmark's answers. */
    static char cleaned[2 * BLOCK + 2 + BLOCK];
    struct ref_cleaner c = {0, 0, 0};
    for (;;) {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n < 0) {
            perror("ref_clean");
            return 1;
        }
        const size_t o = ref_clean(&c, buf, (size_t)n, cleaned, n == 0);
        if (write_all(out, cleaned, o) != 0) {
            perror("ref_clean");
            return 1;
        }
        if (n == 0)
            break;
    }
    return close(out) == 0 ? 0 : 1;
}
