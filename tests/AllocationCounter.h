#pragma once
// Counting versions of the global allocation functions, for the tests that
// prove a real-time path never allocates. Include this header in exactly one
// source file of a test program: it defines that program's operator new and
// operator delete. Counting is per thread, so allocationsDuring counts only
// what the calling thread allocates, never a framework's background threads.

#include <cstdlib>
#include <new>

namespace kvtest
{
namespace allocation
{
inline thread_local bool counting = false;
inline thread_local long count = 0;

inline void* countedAlloc(std::size_t size)
{
    if (counting)
        ++count;
    return std::malloc(size == 0 ? 1 : size);
}

// Kept out of line so that the compiler does not pair the inlined free()
// with a new-expression and warn about a mismatch.
[[gnu::noinline]] inline void release(void* p) noexcept { std::free(p); }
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
} // namespace kvtest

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
