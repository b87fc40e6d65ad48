// The one way the program splits a piece of work over the cores: parts run
// at once, each on a std::jthread of its own but the last, which runs on the
// calling thread; the call returns when every part has ended.
//
// Contract:
// - RunParts(parts, part) calls part(index, stop) once for every index in
//   [0, parts). stop is shared by the parts: a part that fails or that wants
//   the others to end early asks it (stop.request_stop()); the others read
//   stop.stop_requested() where they can end.
// - An exception of a part asks the others to stop; once all have ended,
//   the calling thread's own is thrown, else the first by index.
// - whileWaiting, when given, is called with the shared stop on the calling
//   thread every poll after its own part ended while others still run (a
//   caller that must answer something of its own meanwhile, such as a
//   request to stop). RunParts returns whether a stop was asked.
// - SplitWays says how many parts are worth making: one per core, at most
//   most, and one when there are fewer than minimum items.
// - No part outlives the call: the threads are joined on every path.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace kx {

inline std::size_t SplitWays(std::size_t items, std::size_t minimum, std::size_t most = 2) {
    const std::size_t cores = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
    if (items < minimum || most <= 1)
        return 1;
    return std::min(cores, most);
}

using TPart = std::function<void(std::size_t, std::stop_source)>;

using TWhileWaiting = std::function<void(std::stop_source&)>;

inline bool RunParts(std::size_t parts, const TPart& part, const TWhileWaiting& whileWaiting = {},
                     std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
    std::stop_source stop;
    if (parts == 0)
        return false;
    if (parts == 1) {
        part(0, stop);
        return stop.stop_requested();
    }
    std::vector<std::exception_ptr> errors(parts);
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = parts - 1;
    auto guarded = [&](std::size_t index) {
        try {
            part(index, stop);
        } catch (...) {
            errors[index] = std::current_exception();
            stop.request_stop();
        }
    };
    {
        std::vector<std::jthread> others;
        others.reserve(parts - 1);
        for (std::size_t index = 0; index + 1 < parts; ++index)
            others.emplace_back([&, index] {
                guarded(index);
                const std::lock_guard<std::mutex> lock(mutex);
                --running;
                ended.notify_one();
            });
        guarded(parts - 1);
        if (whileWaiting) {
            std::unique_lock<std::mutex> lock(mutex);
            while (!ended.wait_for(lock, poll, [&] { return running == 0; })) {
                lock.unlock();
                try {
                    whileWaiting(stop);
                } catch (...) {
                    errors[parts - 1] = std::current_exception();
                    stop.request_stop();
                    break;
                }
                lock.lock();
            }
        }
    } // the jthreads are joined here
    if (errors[parts - 1])
        std::rethrow_exception(errors[parts - 1]);
    for (const std::exception_ptr& error : errors)
        if (error)
            std::rethrow_exception(error);
    return stop.stop_requested();
}

// Runs range(begin, end) over [0, count) cut in ways ranges of about equal
// size, at once as RunParts does.
template <typename Range>
void SplitRange(std::size_t count, std::size_t ways, Range&& range) {
    ways = std::max<std::size_t>(1, std::min(ways, std::max<std::size_t>(count, 1)));
    RunParts(ways, [&](std::size_t index, std::stop_source) {
        range(count * index / ways, count * (index + 1) / ways);
    });
}

} // namespace kx
