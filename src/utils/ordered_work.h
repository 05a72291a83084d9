#pragma once
// One text made of batches filled in order on one thread and written on a
// few helper threads in any order: each batch's text joins the whole in the
// order the batches were handed over, as soon as those before it have, so the
// filling goes on while what was filled so far is written and joined.
//
// At most `slots` batches are held at once (being filled, waiting, being
// written or joined), so what they hold stays bounded; a batch's buffers are
// reused by a later one. A failure ends the whole: the one thrown is the
// first in hand-over order, whether a batch's writing or the filling thread
// failed. Helper threads are joined on every way out.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vantrel {

template <class Batch> // with clear()
class OrderedTextWork {
public:
    // Appends the batch's text to `out`; runs on a helper thread, or on the
    // filling thread while no helper runs.
    using Write = std::function<void(const Batch&, std::string& out)>;

    // Helpers start with the second batch: one batch is written in place.
    OrderedTextWork(size_t helpers, size_t slots) : helpers_wanted_(helpers), slots_(slots < 2 ? 2 : slots) {}
    OrderedTextWork(const OrderedTextWork&) = delete;
    OrderedTextWork& operator=(const OrderedTextWork&) = delete;
    ~OrderedTextWork() { stop(); }

    // The batch to fill next, empty. May wait for a slot; throws the first
    // failure in hand-over order it meets.
    Batch& next() {
        if (handed_ - taken_ == slots_.size()) take_one();
        Slot& s = slots_[handed_ % slots_.size()];
        s.batch.clear();
        return s.batch;
    }

    // Hands over the batch last given by next(), its text to follow `prefix`;
    // `write` must outlive the work.
    void hand_over(const Write& write, std::string_view prefix = {}) { hand(&write, prefix); }

    // A text of its own, in its place among the batches (it takes a slot).
    void add_text(std::string_view text) {
        next();
        hand(nullptr, text);
    }

    // Waits for every batch; the whole text, or the first failure thrown.
    std::string finish() {
        if (failure_) std::rethrow_exception(failure_);
        while (taken_ < handed_) take_one();
        stop();
        return std::move(text_);
    }

    // Ends the work at a failure of the filling thread: a failure of a batch
    // handed over before it is thrown instead.
    [[noreturn]] void fail(std::exception_ptr e) {
        if (failure_) std::rethrow_exception(failure_);
        while (taken_ < handed_) take_one();
        std::rethrow_exception(e);
    }

private:
    enum class State { free, written, joined };
    struct Slot {
        Batch batch;
        const Write* write = nullptr;
        std::string prefix, text;
        std::exception_ptr error;
        State state = State::free;
    };

    void hand(const Write* write, std::string_view prefix) {
        Slot& s = slots_[handed_ % slots_.size()];
        s.write = write;
        s.prefix.assign(prefix);
        if (handed_ == 1) start_helpers();
        if (helpers_.empty()) {
            run(s);
            finish_inline(s);
            return;
        }
        {
            std::lock_guard lock(m_);
            ++handed_;
        }
        ready_.notify_one();
    }

    static void run(Slot& s) {
        if (!s.write) return;
        try {
            (*s.write)(s.batch, s.text);
        } catch (...) {
            s.error = std::current_exception();
        }
    }

    // No helper runs: what was handed over before is joined already.
    void finish_inline(Slot& s) {
        if (!s.error) join(s);
        s.state = s.error ? State::written : State::joined;
        ++handed_;
        ++picked_;
    }

    void join(Slot& s) {
        text_ += s.prefix;
        text_ += s.text;
        s.text.clear();
    }

    // Joins the written slots that are next in order, one thread at a time,
    // the copying outside the lock; stops at a failed one.
    void join_ready(std::unique_lock<std::mutex>& lock) {
        if (joining_) return;
        joining_ = true;
        for (;;) {
            Slot& s = slots_[joined_ % slots_.size()];
            if (joined_ == handed_ || s.state != State::written || s.error) break;
            lock.unlock();
            join(s);
            lock.lock();
            s.state = State::joined;
            ++joined_;
            done_.notify_all();
        }
        joining_ = false;
    }

    void start_helpers() {
        for (size_t i = 0; i < helpers_wanted_; ++i) {
            try {
                helpers_.emplace_back([this] { help(); });
            } catch (const std::system_error&) {
                break; // the ones to be had write it all, or this thread does
            }
        }
        if (!helpers_.empty()) joined_ = handed_;
    }

    void help() {
        std::unique_lock lock(m_);
        for (;;) {
            ready_.wait(lock, [&] { return stopping_ || picked_ < handed_; });
            if (stopping_) return;
            Slot& s = slots_[picked_++ % slots_.size()];
            lock.unlock();
            run(s);
            lock.lock();
            s.state = State::written;
            done_.notify_all(); // a failure is taken back where it stands
            join_ready(lock);
        }
    }

    // Takes back the oldest slot handed over, once joined; throws its failure.
    void take_one() {
        Slot& s = slots_[taken_ % slots_.size()];
        {
            std::unique_lock lock(m_);
            done_.wait(lock, [&] { return s.state == State::joined || (s.state == State::written && s.error); });
        }
        s.state = State::free;
        ++taken_;
        if (s.error) {
            failure_ = std::exchange(s.error, nullptr);
            std::rethrow_exception(failure_);
        }
    }

    void stop() {
        {
            std::lock_guard lock(m_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (std::thread& h : helpers_) h.join();
        helpers_.clear();
    }

    const size_t helpers_wanted_;
    std::vector<Slot> slots_;
    std::vector<std::thread> helpers_;
    std::mutex m_;
    std::condition_variable ready_, done_;
    // Slots handed over, picked by a helper, joined and taken back: under m_ once helpers run.
    size_t handed_ = 0, picked_ = 0, joined_ = 0, taken_ = 0;
    bool joining_ = false, stopping_ = false;
    std::exception_ptr failure_; // the first failure taken back
    std::string text_;           // written by one joining thread at a time
};

} // namespace vantrel
