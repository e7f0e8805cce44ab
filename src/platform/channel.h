// Multi-producer channels: background threads report to the UI thread through these.
//
// A `Sender` is copyable (one per producer); the single `Receiver` is move-only. A send fails once the
// receiver is gone, which is how workers learn that nobody wants their results any more. A blocking
// receive returns nothing once every sender is gone and the queue is empty. A bounded channel holds at
// most its capacity: a send waits for room (or for the receiver to go), so that producers faster than the
// receiver wait instead of piling their results up in memory. Waiting senders are woken when the receiver
// has taken half of a full channel, all at once: woken one per value taken, they would cost the receiver a
// system call and a contended lock for each. A bounded channel may count only some of its values (the
// heavy ones) against its capacity; the others never wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vn {

namespace detail {
template <typename T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable room;  // senders of a bounded channel wait on it
    std::deque<T> items;
    std::size_t capacity = 0;  // 0: unbounded
    bool receiver_alive = true;
    int senders = 0;
    std::function<bool(const T&)> counts;  // which values count against the capacity (none: every value)
    std::size_t counted = 0;                // values held that count
    bool heavy(const T& value) const { return capacity != 0 && (!counts || counts(value)); }
    // Takes the first value (the lock held); true when the senders waiting for room are to be woken.
    bool pop_into(std::optional<T>& value) {
        const bool counted_value = heavy(items.front());
        value.emplace(std::move(items.front()));
        items.pop_front();
        if (!counted_value) return false;
        --counted;
        return counted == capacity / 2;
    }
};
}  // namespace detail

template <typename T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { detach(); }

    // False when the receiving end is gone (the value is dropped) or this sender is empty. On a full
    // bounded channel, waits until the receiver takes a value or goes.
    bool send(T value) const {
        if (!state_) return false;
        {
            std::unique_lock lock(state_->mutex);
            const bool heavy = state_->heavy(value);
            if (heavy)
                state_->room.wait(lock, [&] { return !state_->receiver_alive || state_->counted < state_->capacity; });
            if (!state_->receiver_alive) return false;
            state_->items.push_back(std::move(value));
            if (heavy) ++state_->counted;
        }
        state_->ready.notify_one();
        return true;
    }

    bool receiver_alive() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_alive;
    }

    // Values waiting to be received.
    std::size_t size() const {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->items.size();
    }

    explicit operator bool() const { return state_ != nullptr; }

private:
    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            --state_->senders;
        }
        state_->ready.notify_all();
        state_.reset();
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // Non-blocking: the next value, or nothing when the queue is empty (or every sender is gone).
    std::optional<T> try_recv() {
        if (!state_) return std::nullopt;
        std::optional<T> value;
        bool wake = false;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->items.empty()) return std::nullopt;
            wake = state_->pop_into(value);
        }
        if (wake) state_->room.notify_all();
        return value;
    }

    // Values waiting to be received.
    std::size_t size() const {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->items.size();
    }

    // Blocking: waits for a value; nothing once every sender is gone and the queue is drained.
    std::optional<T> recv() {
        if (!state_) return std::nullopt;
        std::optional<T> value;
        bool wake = false;
        {
            std::unique_lock lock(state_->mutex);
            state_->ready.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
            if (state_->items.empty()) return std::nullopt;
            wake = state_->pop_into(value);
        }
        if (wake) state_->room.notify_all();
        return value;
    }

    // Blocking with a limit: nothing on time-out too.
    template <typename Rep, typename Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        if (!state_) return std::nullopt;
        std::optional<T> value;
        bool wake = false;
        {
            std::unique_lock lock(state_->mutex);
            state_->ready.wait_for(lock, timeout, [&] { return !state_->items.empty() || state_->senders == 0; });
            if (state_->items.empty()) return std::nullopt;
            wake = state_->pop_into(value);
        }
        if (wake) state_->room.notify_all();
        return value;
    }

    bool senders_alive() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->senders > 0;
    }

    explicit operator bool() const { return state_ != nullptr; }

private:
    void close() {
        if (!state_) return;
        std::deque<T> dropped;  // freed outside the lock
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->items);
            state_->counted = 0;
        }
        state_->room.notify_all();
        state_.reset();
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

// A channel holding at most `capacity` values (at least one), of those for which `counts` is true when it
// is given.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_bounded_channel(std::size_t capacity, std::function<bool(const T&)> counts = {}) {
    auto state = std::make_shared<detail::ChannelState<T>>();
    state->capacity = capacity == 0 ? 1 : capacity;
    state->counts = std::move(counts);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace vn
