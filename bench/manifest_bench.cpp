// The manifest path, measured: read, verify and fetch-verify-read a manifest of
// 100,000 entries (about 15 MB) and one of nearly 64 MiB. Each benchmark reports the
// process's peak resident memory, so run one per process (bench/manifest.sh does).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "https_server.h"
#include "update/crypto.h"
#include "update/installed.h"
#include "update/release.h"
#include "update/release_check.h"

namespace {

// Entries as the release tool writes them, with distinct paths and digests.
std::string make_manifest(std::uint64_t max_bytes, std::size_t max_entries) {
    std::string json =
        "{\n  \"format\": 1,\n  \"version\": \"9.9\",\n  \"notes\": \"\",\n"
        "  \"launcher\": {\"version\": \"1.0.0\", \"windows\": null, \"linux\": null},\n"
        "  \"platforms\": {},\n  \"files\": [\n";
    update::Sha256 seed;
    for (std::size_t i = 0; i < max_entries; ++i) {
        update::Sha256 sha;
        sha.update(&i, sizeof i);
        std::string line = "    {\"path\": \"data/pack" + std::to_string(i / 1000) + "/asset" + std::to_string(i) +
                           ".bin\", \"sha256\": \"" + sha.hex_digest() +
                           "\", \"size\": " + std::to_string(1000 + i * 7) + ", \"exec\": false},\n";
        if (json.size() + line.size() + 8 > max_bytes) break;
        json += line;
    }
    json.resize(json.size() - 2);  // the last ",\n"
    json += "\n  ]\n}\n";
    return json;
}

const std::string& manifest(int which) {
    static std::map<int, std::string> cache;
    auto it = cache.find(which);
    if (it != cache.end()) return it->second;
    std::string m =
        which == 0 ? make_manifest(update::MANIFEST_LIMIT, 100'000) : make_manifest(update::MANIFEST_LIMIT, SIZE_MAX);
    if (const char* dump = std::getenv("CV_BENCH_DUMP")) {
        std::ofstream(std::string(dump) + "/manifest" + std::to_string(which) + ".json", std::ios::binary) << m;
    }
    return cache.emplace(which, std::move(m)).first->second;
}

void report(benchmark::State& state, const std::string& bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) state.counters["peak_rss_MB"] = std::stod(line.substr(6)) / 1024.0;
    }
}

void BM_Read(benchmark::State& state) {
    const std::string& m = manifest(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto parsed = update::parse_manifest(m);
        if (!parsed.ok()) state.SkipWithError(parsed.error().text.c_str());
        benchmark::DoNotOptimize(parsed);
    }
    report(state, m);
}

void BM_Sha256(benchmark::State& state) {
    const std::string& m = manifest(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        update::Sha256 sha;
        sha.update(m.data(), m.size());
        benchmark::DoNotOptimize(sha.hex_digest());
    }
    report(state, m);
}

void BM_FetchVerifyRead(benchmark::State& state) {
    const std::string& m = manifest(static_cast<int>(state.range(0)));
    testing_server::Server server;
    server.put("/releases/manifest.json", m);
    server.put("/releases/manifest.json.sig", testing_server::demo_sign(m));
    update::HttpClient client(testing_server::settings_for(server));
    for (auto _ : state) {
        auto release = update::check_release(client);
        if (!release.ok()) state.SkipWithError(release.error().text.c_str());
        benchmark::DoNotOptimize(release);
    }
    report(state, m);
}

// The text of an installed state (1: and its save) as the install stage makes it every 500 files.
void BM_StateText(benchmark::State& state) {
    const auto parsed = update::parse_manifest(manifest(static_cast<int>(state.range(0))));
    update::Installed installed;
    installed.version = "9.9";
    for (const update::Entry& e : parsed.value().files) installed.files[e.path] = {e.sha256, e.size};
    std::size_t bytes = 0;
    const std::string file = std::filesystem::temp_directory_path() / "cv-bench-state.json";
    for (auto _ : state) {
        if (state.range(1) == 0) {
            std::string text = update::installed_json(installed);
            bytes = text.size();
            benchmark::DoNotOptimize(text);
        } else if (!update::save_installed(installed, file).ok()) {
            state.SkipWithError("the state could not be saved");
        }
    }
    std::filesystem::remove(file);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["ns_per_file"] =
        benchmark::Counter(static_cast<double>(installed.files.size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// 0: 100,000 entries; 1: as many as fit in 64 MiB.
BENCHMARK(BM_Read)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchVerifyRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateText)->Args({0, 0})->Args({0, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
