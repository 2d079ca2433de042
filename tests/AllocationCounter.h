#pragma once
// Counting versions of the global allocation functions, for the tests that
// prove a real-time path never allocates. Include this header in exactly one
// source file of a test program: it defines that program's operator new and
// operator delete and, where the C library allows it and no sanitizer keeps
// them for itself, malloc, calloc, realloc and free as well (JUCE allocates
// with malloc in places: a long MIDI message, a heap block). Counting is per
// thread, so allocationsDuring counts only what the calling thread allocates,
// never a framework's background threads.

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KVTEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KVTEST_SANITIZED 1
#endif
// glibc's own entry points, which the counting malloc family calls.
#if defined(__GLIBC__) && !defined(KVTEST_SANITIZED)
#define KVTEST_COUNTS_MALLOC 1
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void __libc_free(void*);
#endif

namespace kvtest
{
namespace allocation
{
inline thread_local bool counting = false;
inline thread_local long count = 0;
inline thread_local long frees = 0;

inline void counted() noexcept
{
    if (counting)
        ++count;
}

inline void countedFree(void* p) noexcept
{
    if (counting && p != nullptr)
        ++frees;
}

inline void* countedAlloc(std::size_t size)
{
#if KVTEST_COUNTS_MALLOC
    return std::malloc(size == 0 ? 1 : size); // counted there
#else
    counted();
    return std::malloc(size == 0 ? 1 : size);
#endif
}

// Kept out of line so that the compiler does not pair the inlined free()
// with a new-expression and warn about a mismatch.
[[gnu::noinline]] inline void release(void* p) noexcept
{
#if !KVTEST_COUNTS_MALLOC
    countedFree(p);
#endif
    std::free(p);
}
} // namespace allocation

// How many allocations the calling thread made while running f.
template <typename F>
long allocationsDuring(F&& f)
{
    allocation::count = 0;
    allocation::counting = true;
    f();
    allocation::counting = false;
    return allocation::count;
}

// How many blocks the calling thread allocated and freed while running f.
struct HeapUse
{
    long allocations = 0;
    long frees = 0;
};

template <typename F>
HeapUse heapUseDuring(F&& f)
{
    allocation::count = 0;
    allocation::frees = 0;
    allocation::counting = true;
    f();
    allocation::counting = false;
    return { allocation::count, allocation::frees };
}
} // namespace kvtest

#if KVTEST_COUNTS_MALLOC
extern "C" void* malloc(std::size_t size)
{
    kvtest::allocation::counted();
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size)
{
    kvtest::allocation::counted();
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* p, std::size_t size)
{
    kvtest::allocation::counted();
    return __libc_realloc(p, size);
}

extern "C" void free(void* p)
{
    kvtest::allocation::countedFree(p);
    __libc_free(p);
}
#endif

void* operator new(std::size_t size)
{
    if (void* p = kvtest::allocation::countedAlloc(size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    if (void* p = kvtest::allocation::countedAlloc(size))
        return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return kvtest::allocation::countedAlloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return kvtest::allocation::countedAlloc(size); }
void operator delete(void* p) noexcept { kvtest::allocation::release(p); }
void operator delete[](void* p) noexcept { kvtest::allocation::release(p); }
void operator delete(void* p, std::size_t) noexcept { kvtest::allocation::release(p); }
void operator delete[](void* p, std::size_t) noexcept { kvtest::allocation::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { kvtest::allocation::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { kvtest::allocation::release(p); }
