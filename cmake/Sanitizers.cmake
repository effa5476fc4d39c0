# TOVRIN_SANITIZE: AddressSanitizer and UndefinedBehaviorSanitizer in everything the build makes
# (./run test --sanitize). TOVRIN_FUZZ: the libFuzzer targets of tests/fuzz, with clang
# (./run fuzz). The run-time options (halt_on_error, suppressions) are set by ./run.
option(TOVRIN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TOVRIN_FUZZ "Build the libFuzzer targets only (clang)" OFF)

if(TOVRIN_SANITIZE OR TOVRIN_FUZZ)
    # Every undefined behaviour ends the program: a report nobody reads is no report.
    set(tovrin_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all)
    add_compile_options(${tovrin_sanitizers} -fno-omit-frame-pointer)
    add_link_options(${tovrin_sanitizers})
    # The sanitizers want little optimisation and line tables, not full debug information; both
    # halve the time these builds take on a small machine.
    set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
    # Tests whose figures the sanitizers distort (resident memory) ask for this.
    add_compile_definitions(TOVRIN_SANITIZED=1)
endif()

if(TOVRIN_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "TOVRIN_FUZZ needs clang (libFuzzer): -DCMAKE_CXX_COMPILER=clang++")
    endif()
    # The libraries get the coverage counters; only the fuzz targets link libFuzzer's main.
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
