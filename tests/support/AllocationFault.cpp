/*
 * Replaces the global operator new and delete so that a test can make one later allocation throw
 * std::bad_alloc on the calling thread. failAfter arms a per-thread countdown. allocate counts
 * only allocations whose return address lies in a module whose file name contains libPluginQuenvar
 * or libTrindle, and throws once the countdown is used up; happened then reports it. The nothrow
 * forms never fail.
 */
#include "AllocationFault.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <new>

namespace {

thread_local int countdown = -1;
thread_local bool failed = false;

bool calledFromFailingModule(const void* address) {
    Dl_info info;
    return dladdr(address, &info) != 0 && info.dli_fname &&
           (std::strstr(info.dli_fname, "libPluginQuenvar") ||
            std::strstr(info.dli_fname, "libTrindle"));
}

void* allocate(std::size_t size, const void* caller) {
    // The armed check comes first, so dladdr runs only while a countdown is set. With
    // failAfter(2), two counted allocations take the countdown to 0, and the third finds 0, throws
    // and leaves -1, which disarms it.
    if (countdown >= 0 && calledFromFailingModule(caller) && countdown-- == 0) {
        failed = true;
        throw std::bad_alloc();
    }
    // A zero-size request still gets its own non-null block, as operator new must return.
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

} // namespace

void AllocationFault::failAfter(int count) {
    countdown = count;
    failed = false;
}

// Leaves the failed flag as it is, so happened still reports an earlier failure.
void AllocationFault::disarm() {
    countdown = -1;
}

bool AllocationFault::happened() {
    return failed;
}

// Every unaligned form, so that all memory they handle comes from malloc and goes back to free
// (a sanitizer's own forms would not match ours); the aligned forms stay a pair of their own.

void* operator new(std::size_t size) {
    return allocate(size, __builtin_return_address(0));
}

void* operator new[](std::size_t size) {
    return allocate(size, __builtin_return_address(0));
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete[](void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
