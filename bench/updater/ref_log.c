/* ref_log FILE COUNT: COUNT log lines appended to FILE, each with its own open, write and
   close, stamped with the local date and time: what a plain C program does for a log line. */
#include "ref_log_line.h"

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: ref_log FILE COUNT\n");
        return 2;
    }
    const long count = atol(argv[2]);
    for (long i = 0; i < count; ++i) {
        if (ref_log_line(argv[1]) != 0) {
            perror("ref_log");
            return 1;
        }
    }
    return 0;
}
