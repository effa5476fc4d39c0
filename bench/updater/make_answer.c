/* make_answer FILE MIB: an answer as the check script sends it, "*" and camera lines of about
   30 bytes, MIB mebibytes long; a quarter of the lines carry TABs and spaces to clean and one
   in fifty is blank. The same bytes every time. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: make_answer FILE MIB\n");
        return 2;
    }
    FILE* f = fopen(argv[1], "wb");
    if (!f) {
        perror("make_answer");
        return 1;
    }
    const long long size = atoll(argv[2]) * 1024 * 1024;
    unsigned long long seed = 0x70765200u;
    long long written = fprintf(f, "*\r\n");
    while (written < size) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const unsigned r = (unsigned)(seed >> 33);
        char line[96];
        int n;
        if (r % 50 == 0) {
            n = snprintf(line, sizeof line, "   \t \r\n");
        } else {
            const int lon = (int)(r % 1800000) - 900000;
            const int lat = (int)((r / 7) % 3000000) + 3600000;
            const char* pre = r % 4 == 1 ? "\t " : "";
            const char* post = r % 4 == 1 ? " \t" : "";
            n = snprintf(line, sizeof line, "%s%s%d.%05d,%d.%05d,%u,%u,%u%s\r\n", pre,
                         lon < 0 ? "-" : "", abs(lon) / 100000, abs(lon) % 100000, lat / 100000,
                         lat % 100000, 1 + r % 4, 20 + 10 * (r % 10), r % 360, post);
        }
        if (written + n > size)
            n = (int)(size - written);
        fwrite(line, 1, (size_t)n, f);
        written += n;
    }
    return fclose(f) == 0 ? 0 : 1;
}
