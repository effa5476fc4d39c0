#pragma once

#include <cstdio>
#include <cstdlib>

// A property a fuzz target holds for every input. A broken one aborts, so libFuzzer keeps the
// input as a crash and the replay of the corpus fails on it.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: fuzz property broken: %s\n", __FILE__, __LINE__,          \
                         #condition);                                                              \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

#define FUZZ_FAIL(message)                                                                         \
    do {                                                                                           \
        std::fprintf(stderr, "%s:%d: fuzz property broken: %s\n", __FILE__, __LINE__, message);    \
        std::abort();                                                                              \
    } while (false)
