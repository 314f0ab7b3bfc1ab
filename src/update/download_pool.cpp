#include "update/download_pool.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "update/download.h"

namespace update {
namespace {

// What the download threads share: the work list and the first failure, each behind
// its own lock, and the two counters.
struct DownloadPool {
    // The names in the downloads folder at the start: an object that none of them
    // names is fetched without looking for it on disk.
    const DownloadsListing& listing;
    explicit DownloadPool(const DownloadsListing& l) : listing(l) {}
    Guarded<std::vector<ObjectToFetch>> work;
    FailureRecord first_error;
    SpareConnections spare;  // of the threads that ran out of objects
    ByteCounter bytes{0};    // fetched from the site
    ByteCounter copied{0};   // taken from the game's own files, or found in the downloads
    std::atomic<std::uint64_t> files{0};
    // The monitor waits on these instead of sleeping its interval out, so the install
    // starts as soon as the last download has ended, not up to an interval later.
    std::mutex finish_mu;
    std::condition_variable finish_cv;
    int finished = 0;  // download threads ended, guarded by finish_mu

    void thread_ended() {
        {
            std::lock_guard lock(finish_mu);
            ++finished;
        }
        finish_cv.notify_all();
    }
};

// Brings one object into downloads by the ways it has, the fewest bytes over the wire
// first: its patch, its compressed form, and the object whole, the one way every site
// serves. Bytes over the wire are counted in pool.bytes, bytes copied or found in
// pool.copied.
Result<std::string> bring(const ObjectToFetch& o, DownloadPool& pool, HttpClient& client, const std::string& downloads,
                          const CancelFlag& cancel) {
    const Known known = pool.listing.known(o.sha256);
    std::vector<Way> ways;
    if (o.patch)
        ways.push_back(patch_way(client, downloads, o.sha256, o.size, *o.patch, pool.bytes, pool.copied, cancel));
    if (o.compressed)
        ways.push_back(compressed_way(client, downloads, o.sha256, o.size, *o.compressed, pool.bytes, cancel));
    // After another way, the whole object looks for the partial file that it may have left.
    ways.push_back(whole_way(client, downloads, o.sha256, o.size, pool.bytes, cancel,
                             ways.empty() ? known : Known{.folder_exists = true}, ATTEMPTS, &pool.spare));
    return build_in(client, downloads, o.sha256, o.size, ways, pool.copied, cancel, known);
}

void download_thread(DownloadPool& pool, HttpClient& client, const std::string& downloads, const CancelFlag& cancel) {
    for (;;) {
        bool failed = true;
        pool.first_error.with([&](const std::optional<cv::Error>& e) { failed = e.has_value(); });
        if (failed || is_cancelled(cancel)) return;
        std::optional<ObjectToFetch> next;
        pool.work.with([&](std::vector<ObjectToFetch>& work) {
            if (work.empty()) return;
            next = std::move(work.back());  // from the end towards the start
            work.pop_back();
        });
        if (!next) {
            pool.spare.give();  // its connection may serve another thread's large object
            return;
        }
        Result<std::string> got = bring(*next, pool, client, downloads, cancel);
        if (!got.ok()) {
            keep_first(pool.first_error, got.error());
            return;
        }
        pool.files.fetch_add(1, std::memory_order_relaxed);
    }
}

// Called in a download thread's handler of an exception: its object may be missing
// now, so the stage must not install. Never throws, so the thread still ends well.
void keep_thread_fault(FailureRecord& record) noexcept {
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            keep_first(record, cv::Error{std::string("a download thread failed: ") + e.what()});
            return;
        } catch (...) {}
        keep_first(record, cv::Error{"a download thread failed"});
    } catch (...) {
        // Not even the text could be made. The object is missing from the downloads
        // folder, so installing its entry fails and says so.
    }
}

// Runs the download threads and samples progress into Status until all have ended.
void download_all(DownloadPool& pool, HttpClient& client, const std::string& downloads, SharedStatus& status,
                  const CancelFlag& cancel) {
    std::vector<std::thread> threads;
    threads.reserve(WORKER_COUNT);  // so that only starting a thread can fail below
    for (int i = 0; i < WORKER_COUNT; ++i) {
        try {
            threads.emplace_back([&] {
                try {
                    download_thread(pool, client, downloads, cancel);
                } catch (...) {
                    keep_thread_fault(pool.first_error);
                }
                pool.thread_ended();
            });
        } catch (...) {
            pool.thread_ended();  // the system refused a thread: the others carry on
        }
    }
    if (threads.empty()) keep_first(pool.first_error, cv::Error{"no download thread could be started"});

    // The threads hold references into this frame: whatever happens to the reports,
    // this waits for all of them before it lets an exception go on up.
    std::exception_ptr report_failed;
    Speedometer speedometer;
    std::unique_lock lock(pool.finish_mu);
    while (pool.finished < WORKER_COUNT) {  // tested first: no sample after the last thread
        pool.finish_cv.wait_for(lock, SAMPLE_INTERVAL, [&] { return pool.finished == WORKER_COUNT; });
        if (report_failed) continue;
        lock.unlock();
        try {
            // The bar and the speed count bytes over the wire; copies from the game's own
            // files and objects an earlier run finished cross none.
            std::uint64_t fetched = pool.bytes.load(std::memory_order_relaxed);
            std::uint64_t done = fetched;
            double speed = speedometer.add(Speedometer::Clock::now(), fetched);
            std::uint64_t files = pool.files.load(std::memory_order_relaxed);
            set(status, [&](Status& s) {
                s.bytes_done = std::min(done, s.bytes_total);  // an object counted twice on a retry
                s.speed = speed;
                s.files_done = files;
            });
        } catch (...) {
            report_failed = std::current_exception();
        }
        lock.lock();
    }
    lock.unlock();
    for (std::thread& t : threads) t.join();
    if (report_failed) std::rethrow_exception(report_failed);
}

}  // namespace

void keep_first(FailureRecord& record, const cv::Error& error) noexcept {
    try {
        record.with([&](std::optional<cv::Error>& first) {
            if (!first) first = error;
        });
    } catch (...) {
        // Storing failed half way: the record is poisoned now, which counts as a failure.
    }
}

std::optional<cv::Error> first_failure(const FailureRecord& record) {
    std::optional<std::optional<cv::Error>> kept = record.copy();
    if (!kept) return cv::Error{"a download thread failed"};  // poisoned: a thread left it half stored
    return *kept;
}

std::optional<cv::Error> download_objects(const std::vector<ObjectToFetch>& objects, const DownloadsListing& listing,
                                          HttpClient& client, const std::string& downloads, SharedStatus& status,
                                          const CancelFlag& cancel) {
    DownloadPool pool(listing);
    pool.work.with([&](std::vector<ObjectToFetch>& work) { work = objects; });
    download_all(pool, client, downloads, status, cancel);
    std::optional<cv::Error> failure = first_failure(pool.first_error);
    if (!failure) {
        std::optional<std::vector<ObjectToFetch>> left = pool.work.copy();  // none: a thread broke it
        if (!left || !left->empty()) failure = cv::Error{"not every object was downloaded"};
    }
    return failure;
}

double Speedometer::add(Clock::time_point now, std::uint64_t bytes) {
    samples_.emplace_back(now, bytes);
    while (samples_.size() > 2 && now - samples_.front().first > SPEED_WINDOW) samples_.pop_front();
    const auto& [first_at, first_bytes] = samples_.front();
    const auto& [last_at, last_bytes] = samples_.back();
    if (last_at <= first_at) return 0;
    double seconds = std::chrono::duration<double>(last_at - first_at).count();
    return static_cast<double>(last_bytes > first_bytes ? last_bytes - first_bytes : 0) / seconds;
}

}  // namespace update
