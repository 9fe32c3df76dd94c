// A word the emulation thread writes on hot paths and another thread (the
// debug server's phase sampler) reads for statistics only. Relaxed order is
// all either side needs: a reader may see the value a moment late, never a
// torn one. Assignment and conversion keep the plain-variable syntax of the
// writers, and on x86 both compile to the same single move as before.
#pragma once

#ifdef __cplusplus

#include <atomic>

template <typename T> class RelaxedAtomic {
  public:
    constexpr RelaxedAtomic(T value = T()) noexcept : value_(value) {}
    RelaxedAtomic(const RelaxedAtomic&) = delete;
    RelaxedAtomic& operator=(const RelaxedAtomic&) = delete;

    operator T() const noexcept {
        return value_.load(std::memory_order_relaxed);
    }
    T operator=(T value) noexcept {
        value_.store(value, std::memory_order_relaxed);
        return value;
    }
    T load() const noexcept {
        return value_.load(std::memory_order_relaxed);
    }
    // Increment for a counter with a single writer: a load and a store, no
    // locked instruction.
    void bump(T by = T(1)) noexcept {
        value_.store(value_.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
    }

  private:
    std::atomic<T> value_;
};

#endif
