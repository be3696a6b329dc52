// Kernels that get a second build for AVX2, chosen once when the library
// loads (GCC's target_clones); the baseline build stays for every other
// processor. Not under the thread sanitiser, whose runtime is not yet set
// up when the load-time choice runs, and not with clang, whose clones of
// inlined helpers differ.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define RAVKACAP_UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RAVKACAP_UNDER_THREAD_SANITIZER 1
#endif
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(RAVKACAP_UNDER_THREAD_SANITIZER)
#define RAVKACAP_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define RAVKACAP_AVX2_CLONES
#endif

// Before a loop whose iterations touch no common memory, though the compiler
// cannot prove it: it may vectorise the loop.
#if defined(__clang__)
#define RAVKACAP_INDEPENDENT_ITERATIONS _Pragma("clang loop vectorize(assume_safety)")
#elif defined(__GNUC__)
#define RAVKACAP_INDEPENDENT_ITERATIONS _Pragma("GCC ivdep")
#else
#define RAVKACAP_INDEPENDENT_ITERATIONS
#endif
