// A value one thread writes and other threads only sample (the debug server's
// phase sampler, the freeze heartbeat). Loads and stores are relaxed atomics:
// on the writer's hot path they compile to plain moves, and a reader sees some
// recent value, never a torn one. Reads and writes look like a plain variable's.
#pragma once

#include <atomic>

template <class T>
class Relaxed {
public:
    constexpr Relaxed(T v = T()) : v_(v) {}
    Relaxed(const Relaxed &o) : v_(o.load()) {}
    Relaxed &operator=(const Relaxed &o) {
        store(o.load());
        return *this;
    }
    T operator=(T v) {
        store(v);
        return v;
    }
    operator T() const { return load(); }
    T load() const { return v_.load(std::memory_order_relaxed); }
    void store(T v) { v_.store(v, std::memory_order_relaxed); }

private:
    std::atomic<T> v_;
};

// One relaxed load of a plain variable that another thread writes (a sampler
// reading a counter its writer keeps as a plain value): an aligned value of up
// to eight bytes is read in one load, never torn.
template <class T>
inline T relaxed_load(const T &v) {
    return __atomic_load_n(&v, __ATOMIC_RELAXED);
}
