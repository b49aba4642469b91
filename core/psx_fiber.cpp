// Guest-thread fibers over ucontext (getcontext, makecontext, swapcontext).
//
// The emulation thread converts itself once (its own stack becomes the main
// fiber) and then creates one fiber per guest thread on an mmap'd stack with
// a PROT_NONE guard page at its low end, so an overflow faults instead of
// writing over a neighbour. Exactly one fiber of a thread runs at a time, and
// switches happen only at the scheduler's and the interrupt module's explicit
// calls; state is per thread (thread_local), although only the emulation
// thread uses it.
//
// Under AddressSanitizer every switch is announced with
// __sanitizer_start_switch_fiber / __sanitizer_finish_switch_fiber, so the
// sanitizer knows which stack is live; the main fiber's stack bounds are
// learnt from the first switch away from it.
//
// A fiber's entry never returns: if it does, the run stops (trap_fatal_halt),
// since there is no context to return to.
#include "core/psx_fiber.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/psx_types.h"
#include "core/traps.h"

#if defined(__SANITIZE_ADDRESS__)
#define PSX_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PSX_FIBER_ASAN 1
#endif
#endif

#ifdef PSX_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

struct PsxFiber {
    ucontext_t uc;
    void *map;         // the mapping (guard page + stack); null for the converted thread
    size_t map_bytes;
    const void *stack_lo;  // usable stack, for the sanitizer (0 until known for the main fiber)
    size_t stack_bytes;
    PsxFiberEntry entry;
    void *param;
    void *asan_fake_stack;  // the sanitizer's saved fake stack while suspended
};

static thread_local struct FiberState {
    PsxFiber main;
    int converted;
    PsxFiber *current;
    PsxFiber *from;  // the fiber that made the latest switch
} s_fiber;

// ---- sanitizer annotations ------------------------------------------------------

static inline void asan_start_switch(PsxFiber *from, const PsxFiber *to) {
#ifdef PSX_FIBER_ASAN
    __sanitizer_start_switch_fiber(&from->asan_fake_stack, to->stack_lo, to->stack_bytes);
#else
    (void)from;
    (void)to;
#endif
}

// On the fiber that was just resumed: the bounds of the stack we came from are
// recorded on its fiber (this is how the main fiber's become known).
static inline void asan_finish_switch(PsxFiber *self) {
#ifdef PSX_FIBER_ASAN
    const void *lo = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(self ? self->asan_fake_stack : nullptr, &lo, &size);
    PsxFiber *from = s_fiber.from;
    if (from && lo) {
        from->stack_lo = lo;
        from->stack_bytes = size;
    }
#else
    (void)self;
#endif
}

// ---- fibers ------------------------------------------------------------------------

PsxFiber *psx_fiber_convert_thread() {
    if (!s_fiber.converted) {
        s_fiber.main = PsxFiber{};
        s_fiber.converted = 1;
        s_fiber.current = &s_fiber.main;
    }
    return &s_fiber.main;
}

PsxFiber *psx_fiber_current() { return s_fiber.current; }

static void fiber_start() {
    PsxFiber *self = s_fiber.current;
    asan_finish_switch(nullptr);
    self->entry(self->param);
    trap_fatal_halt("fiber entry returned");
}

PsxFiber *psx_fiber_create(size_t stack_bytes, PsxFiberEntry entry, void *param) {
    if (!s_fiber.converted || !entry) return nullptr;
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    const size_t stack = (stack_bytes + page - 1) / page * page;
    if (stack == 0) return nullptr;
    PsxFiber *f = new (std::nothrow) PsxFiber{};
    if (!f) return nullptr;
    void *map = mmap(nullptr, stack + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) {
        std::fprintf(stderr, "tolvane: fiber stack of %zu bytes: mmap failed: %s\n", stack + page, std::strerror(errno));
        delete f;
        return nullptr;
    }
    if (mprotect(map, page, PROT_NONE) != 0 || getcontext(&f->uc) != 0) {
        std::fprintf(stderr, "tolvane: fiber stack set-up failed: %s\n", std::strerror(errno));
        munmap(map, stack + page);
        delete f;
        return nullptr;
    }
    f->map = map;
    f->map_bytes = stack + page;
    f->stack_lo = (u8 *)map + page;
    f->stack_bytes = stack;
    f->entry = entry;
    f->param = param;
    f->uc.uc_stack.ss_sp = (u8 *)map + page;
    f->uc.uc_stack.ss_size = stack;
    f->uc.uc_link = nullptr;
    makecontext(&f->uc, fiber_start, 0);
    return f;
}

void psx_fiber_switch(PsxFiber *to) {
    PsxFiber *from = s_fiber.current;
    if (!to || !from || to == from) return;
    s_fiber.from = from;
    s_fiber.current = to;
    asan_start_switch(from, to);
    if (swapcontext(&from->uc, &to->uc) != 0) {
        s_fiber.current = from;
        trap_fatal_halt("fiber switch failed");
    }
    asan_finish_switch(from);
}

void psx_fiber_destroy(PsxFiber *f) {
    if (!f || f == &s_fiber.main || f == s_fiber.current) return;
    if (s_fiber.from == f) s_fiber.from = nullptr;
    munmap(f->map, f->map_bytes);
    delete f;
}
