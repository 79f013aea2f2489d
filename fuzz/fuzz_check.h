// What the fuzz targets share: a check of a promise a reader makes (beyond not crashing). A
// broken promise aborts, so libFuzzer stops and keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace harborline::fuzz {

[[noreturn]] inline void promiseBroken(const char* promise, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: promise broken: %s\n", file, line, promise);
    std::abort();
}

}  // namespace harborline::fuzz

#define FUZZ_CHECK(condition)                                                  \
    do {                                                                       \
        if (!(condition)) {                                                    \
            ::harborline::fuzz::promiseBroken(#condition, __FILE__, __LINE__); \
        }                                                                      \
    } while (false)
