#pragma once

#include <cstdio>
#include <cstdlib>

// A broken internal precondition stops the program, naming the expression, the
// function, the source file and the line; unlike assert() it stays in release
// builds, where a wrong width would otherwise send a corrupted setting.
#define ENGINE_ASSERT(expression)                                                                  \
  ((expression)                                                                                    \
       ? static_cast<void>(0)                                                                      \
       : EngineAssertFailed(#expression, static_cast<const char*>(__func__), __FILE__, __LINE__))

[[noreturn]] inline void EngineAssertFailed(const char* expression, const char* function,
                                            const char* file, int line) {
  std::fprintf(stderr, "Assertion failed: (%s), function %s, file %s, line %d.\n", expression,
               function, file, line);
  std::abort();
}
