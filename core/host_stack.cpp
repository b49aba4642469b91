// Host stack bounds through pthread_getattr_np, cached per thread: the first
// call of a thread pays for the lookup (the main thread's reads
// /proc/self/maps), every later one is two compares.
#include "core/host_stack.h"

#include <pthread.h>

namespace {
struct StackBounds {
    int known;
    uintptr_t base, limit;
};
thread_local StackBounds t_stack = {0, 0, 0};

void read_bounds() {
    t_stack.known = 1;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void *addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
        t_stack.limit = (uintptr_t)addr;
        t_stack.base = (uintptr_t)addr + size;
    }
    pthread_attr_destroy(&attr);
}
}  // namespace

int host_stack_bounds_cached(uintptr_t *base, uintptr_t *limit) {
    if (base) *base = t_stack.base;
    if (limit) *limit = t_stack.limit;
    return t_stack.base != 0;
}

int host_stack_bounds(uintptr_t *base, uintptr_t *limit) {
    if (!t_stack.known) read_bounds();
    return host_stack_bounds_cached(base, limit);
}

size_t host_stack_used(uintptr_t position) {
    if (!t_stack.known) read_bounds();
    if (position < t_stack.limit || position >= t_stack.base) return 0;
    return t_stack.base - position;
}
