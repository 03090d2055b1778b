// SPDX-License-Identifier: MIT
// Sanitizer builds own malloc, so they report through the allocator hooks;
// plain builds wrap glibc's allocator (its __libc_* entry points) and ask it
// for each block's usable size.
#include "robustness/heap_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QEL_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QEL_HEAP_HOOKS 1
#endif
#endif

namespace {

std::atomic<int64_t> in_use{0};
std::atomic<int64_t> peak{0};
void add(int64_t bytes) {
    const int64_t now = in_use.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    int64_t high = peak.load(std::memory_order_relaxed);
    while (now > high && !peak.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
    }
}

void take(int64_t bytes) {
    in_use.fetch_sub(bytes, std::memory_order_relaxed);
}

} // namespace

int64_t heap_in_use() {
    return in_use.load();
}
void heap_reset_peak() {
    peak.store(in_use.load());
}
int64_t heap_peak() {
    return peak.load();
}

#ifdef QEL_HEAP_HOOKS

// The sanitizer runtimes export these (gcc ships no header for them).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                              void (*free_hook)(const volatile void *));
size_t __sanitizer_get_allocated_size(const volatile void *p);
}

namespace {

std::atomic<bool> counting{false};

void on_malloc(const volatile void *, size_t size) {
    add(static_cast<int64_t>(size));
}
void on_free(const volatile void *p) {
    if (p) take(static_cast<int64_t>(__sanitizer_get_allocated_size(p)));
}

// Installed before main: every later allocation is seen, and frees of
// earlier ones only ever lower the count a little below the truth.
const bool installed = [] {
    counting = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    return true;
}();

} // namespace

bool heap_counting() {
    return installed && counting.load();
}

#else

#include <malloc.h>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);

namespace {
void *counted(void *p) {
    if (p) add(static_cast<int64_t>(malloc_usable_size(p)));
    return p;
}
} // namespace

void *malloc(size_t size) noexcept {
    return counted(__libc_malloc(size));
}
void *calloc(size_t count, size_t size) noexcept {
    return counted(__libc_calloc(count, size));
}
void free(void *p) noexcept {
    if (p) take(static_cast<int64_t>(malloc_usable_size(p)));
    __libc_free(p);
}
void *realloc(void *p, size_t size) noexcept {
    const int64_t old = p ? static_cast<int64_t>(malloc_usable_size(p)) : 0;
    void *q = __libc_realloc(p, size);
    if (q || size == 0) take(old);
    return q ? counted(q) : q;
}
void *memalign(size_t alignment, size_t size) noexcept {
    return counted(__libc_memalign(alignment, size));
}
void *aligned_alloc(size_t alignment, size_t size) noexcept {
    return counted(__libc_memalign(alignment, size));
}
int posix_memalign(void **out, size_t alignment, size_t size) noexcept {
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void *p = counted(__libc_memalign(alignment, size));
    if (!p && size) return ENOMEM;
    *out = p;
    return 0;
}
void *valloc(size_t size) noexcept {
    return counted(__libc_memalign(4096, size));
}
void *pvalloc(size_t size) noexcept {
    return counted(__libc_memalign(4096, (size + 4095) & ~size_t(4095)));
}
}

bool heap_counting() {
    return true;
}

#endif
