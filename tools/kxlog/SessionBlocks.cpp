/*
 * Formats the sessions in fixed blocks on several threads and writes the blocks in order. Workers
 * take block numbers from a shared counter and format into a ring of slots, while the calling
 * thread waits for each block in turn, writes it and frees its slot. One mutex guards the counters
 * and the slots' states. A slot's text belongs to its worker until Ready is set, and then to the
 * calling thread until the slot is freed.
 */
#include "tools/kxlog/SessionBlocks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace kxlog {

namespace {

constexpr std::int32_t kBlockSessions = 1024;

// A block on its way: formatted by a worker into Out, then written and
// cleared by the calling thread.
struct TSlot {
    TOutput Out;
    std::int64_t Block = -1; // the block it holds; -1: free
    bool Ready = false;
    std::exception_ptr Error;
};

} // namespace

std::size_t FormattingThreads() {
    // hardware_concurrency may return 0 when the number is unknown, which becomes 1; more than 4
    // becomes 4.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

void WriteSessionBlocks(TOutput& out, const TSessions& sessions, std::vector<TSessionFormatter> formatters) {
    const std::int32_t count = sessions.Count();
    // Rounded up: 2500 sessions give (2500 + 1023) / 1024 = 3 blocks, the last with 452 sessions.
    const std::int64_t blocks = (static_cast<std::int64_t>(count) + kBlockSessions - 1) / kBlockSessions;
    if (formatters.size() < 2 || blocks < 2) {
        if (!formatters.empty())
            formatters.front()(out, 0, count);
        return;
    }
    const std::size_t inFlight = 2 * formatters.size();
    std::vector<std::unique_ptr<TSlot>> slots;
    for (std::size_t i = 0; i < inFlight; ++i)
        slots.push_back(std::make_unique<TSlot>());

    std::mutex mutex;
    std::condition_variable changed;
    std::int64_t written = 0;  // blocks written to out
    std::int64_t next = 0;     // the next block to hand to a worker
    bool stop = false;

    auto work = [&](TSessionFormatter& format) {
        for (;;) {
            std::int64_t block;
            TSlot* slot;
            {
                std::unique_lock lock(mutex);
                // Keeps two blocks from sharing a slot. With 4 formatters there are 8 slots: block
                // 9 falls on slot 1, as block 1 did, and waits until written is 2, when block 1
                // has been written.
                changed.wait(lock, [&] { return stop || next >= blocks || next < written + static_cast<std::int64_t>(inFlight); });
                if (stop || next >= blocks)
                    return;
                block = next++;
                slot = slots[static_cast<std::size_t>(block) % inFlight].get();
                slot->Block = block;
            }
            const auto first = static_cast<std::int32_t>(block * kBlockSessions);
            const std::int32_t last = std::min(count, first + kBlockSessions);
            std::exception_ptr error;
            try {
                format(slot->Out, first, last);
            } catch (...) {
                // Kept for the calling thread, because an exception that leaves a thread's
                // function ends the process.
                error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex);
                slot->Error = error;
                slot->Ready = true;
            }
            changed.notify_all();
            if (error)
                return;
        }
    };

    std::vector<std::thread> workers;
    // The workers end however writing ends.
    struct TJoin {
        std::vector<std::thread>& Threads;
        std::mutex& Mutex;
        std::condition_variable& Changed;
        bool& Stop;
        ~TJoin() {
            {
                std::lock_guard lock(Mutex);
                Stop = true;
            }
            Changed.notify_all();
            // Destroying a thread that was not joined ends the process, so this also covers a
            // failed write and a later thread that could not be started.
            for (std::thread& t : Threads)
                t.join();
        }
    } join{workers, mutex, changed, stop};
    for (TSessionFormatter& f : formatters)
        workers.emplace_back(work, std::ref(f));

    while (written < blocks) {
        TSlot& slot = *slots[static_cast<std::size_t>(written) % inFlight];
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return slot.Ready && slot.Block == written; });
        }
        out.Put(slot.Out.Text());
        // Blocks are taken in order, so the error passed on is the earliest one in the document,
        // whichever worker failed first.
        if (slot.Error)
            std::rethrow_exception(slot.Error);
        // Must come before the slot is freed below, since the next worker appends to Out at once.
        slot.Out.Clear();
        {
            std::lock_guard lock(mutex);
            slot.Ready = false;
            slot.Block = -1;
            ++written;
        }
        changed.notify_all();
    }
}

} // namespace kxlog
