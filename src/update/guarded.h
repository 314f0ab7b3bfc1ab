// One value behind one mutex that remembers a holder that left by an exception:
// later holders see it as poisoned and skip, so nobody reads a half-made change.
// Any thread; every hold is short and calls nothing that takes another lock.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace update {

template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    // Runs change(value&) under the lock and returns true; returns false without
    // calling it when poisoned. An exception out of change poisons and goes on up.
    template <class F>
    bool with(F&& change) {
        std::optional<T> changed;
        {
            std::lock_guard lock(mu_);
            if (poisoned_) return false;
            try {
                std::forward<F>(change)(value_);
            } catch (...) {
                poisoned_ = true;
                throw;
            }
            if (watcher_) changed = value_;
        }
        if (changed) watcher_(*changed);  // outside the lock, on the changing thread
        return true;
    }

    // Calls watcher with a copy after every change. Set it before any other thread
    // uses the value and never again: it is read without the lock.
    void watch(std::function<void(const T&)> watcher) { watcher_ = std::move(watcher); }

    // A copy of the value; none when poisoned.
    std::optional<T> copy() const {
        std::lock_guard lock(mu_);
        if (poisoned_) return std::nullopt;
        return value_;
    }

private:
    mutable std::mutex mu_;
    bool poisoned_ = false;  // guarded by mu_
    T value_{};              // guarded by mu_
    std::function<void(const T&)> watcher_;
};

}  // namespace update
