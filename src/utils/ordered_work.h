#pragma once
// Batches filled in order on one thread, each written as text on a few helper
// threads in any order, the texts taken back in the order the batches were
// handed over: the filling goes on while what was filled so far is written.
//
// At most `slots` batches are held at once (being filled, waiting or being
// written), so what they hold stays bounded; a batch's buffers are reused by
// a later one. A failure ends the whole: the one thrown is the first in
// hand-over order, whether a batch's writing or the filling thread failed.
// Helper threads are joined on every way out.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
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

    // Hands over the batch last given by next(); `write` must outlive the work.
    void hand_over(const Write& write) {
        Slot& s = slots_[handed_ % slots_.size()];
        s.write = &write;
        if (handed_ == 1) start_helpers();
        if (helpers_.empty()) {
            run(s);
            s.done = true;
            ++handed_;
            ++picked_;
            return;
        }
        {
            std::lock_guard lock(m_);
            ++handed_;
        }
        ready_.notify_one();
    }

    // Batches handed over so far.
    size_t handed() const { return handed_; }

    // Waits for every batch; their texts in hand-over order, or the first failure thrown.
    std::vector<std::string> finish() {
        if (failure_) std::rethrow_exception(failure_);
        while (taken_ < handed_) take_one();
        stop();
        return std::move(texts_);
    }

    // Ends the work at a failure of the filling thread: a failure of a batch
    // handed over before it is thrown instead.
    [[noreturn]] void fail(std::exception_ptr e) {
        if (failure_) std::rethrow_exception(failure_);
        while (taken_ < handed_) take_one();
        std::rethrow_exception(e);
    }

private:
    struct Slot {
        Batch batch;
        const Write* write = nullptr;
        std::string text;
        std::exception_ptr error;
        bool done = false; // written, not yet taken back
    };

    static void run(Slot& s) {
        try {
            (*s.write)(s.batch, s.text);
        } catch (...) {
            s.error = std::current_exception();
        }
    }

    void start_helpers() {
        for (size_t i = 0; i < helpers_wanted_; ++i) {
            try {
                helpers_.emplace_back([this] { help(); });
            } catch (const std::system_error&) {
                break; // the ones to be had write it all, or this thread does
            }
        }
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
            s.done = true;
            done_.notify_all();
        }
    }

    // Takes back the oldest batch handed over, once written.
    void take_one() {
        Slot& s = slots_[taken_ % slots_.size()];
        {
            std::unique_lock lock(m_);
            done_.wait(lock, [&] { return s.done; });
        }
        s.done = false;
        ++taken_;
        if (s.error) {
            failure_ = std::exchange(s.error, nullptr);
            std::rethrow_exception(failure_);
        }
        texts_.push_back(std::move(s.text));
        s.text.clear();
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
    size_t handed_ = 0, picked_ = 0, taken_ = 0; // picked_ under m_ once helpers run
    bool stopping_ = false;
    std::exception_ptr failure_; // the first failure taken back
    std::vector<std::string> texts_;
};

} // namespace vantrel
