// Parsing speed: every urltestdata.json input, and long inputs to show that the time per byte
// stays flat as the input grows (the ratios printed at the end are measured in the same run).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vorda/url/url.h"

namespace {

struct Case {
    std::string input;
    std::optional<vorda::url::Url> base;
};

std::vector<Case> load_wpt_inputs() {
    std::vector<Case> cases;
    std::ifstream in(std::filesystem::path(VORDA_WPT_DIR) / "urltestdata.json");
    if (!in) return cases;
    std::ostringstream text;
    text << in.rdbuf();
    // An unparsable file only skips this benchmark.
    const auto json = nlohmann::json::parse(text.str(), nullptr, false);
    if (json.is_discarded()) return cases;
    for (const auto& entry : json) {
        if (!entry.is_object()) continue;
        Case c{entry.at("input").get<std::string>(), std::nullopt};
        if (entry.contains("base") && entry.at("base").is_string()) {
            c.base = vorda::url::parse(entry.at("base").get<std::string>());
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

void BM_WptInputs(benchmark::State& state) {
    static const std::vector<Case> cases = load_wpt_inputs();
    if (cases.empty()) {
        state.SkipWithError("urltestdata.json not found in VORDA_WPT_DIR");
        return;
    }
    for (auto _ : state) {
        for (const auto& c : cases) {
            auto url = vorda::url::parse(c.input, c.base ? &*c.base : nullptr);
            benchmark::DoNotOptimize(url);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(cases.size()));
    state.counters["urls"] = static_cast<double>(cases.size());
}
BENCHMARK(BM_WptInputs)->Unit(benchmark::kMicrosecond);

// A long URL touching every state that loops over the input: userinfo, a host, a path with
// dot segments and characters to percent-encode, a query and a fragment.
std::string long_input(std::size_t size) {
    std::string out = "https://user:pass@site.example:8443/";
    const std::string piece = "seg%41/./ü x/../a\\b/";
    while (out.size() < size / 2) out += piece;
    out += "?";
    while (out.size() < size * 3 / 4) out += "k=v w&é'";
    out += "#";
    while (out.size() < size) out += "frag <x>";
    out.resize(size);
    return out;
}

void BM_LongInput(benchmark::State& state) {
    const std::string input = long_input(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto url = vorda::url::parse(input);
        benchmark::DoNotOptimize(url);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LongInput)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

// Records the time per byte of each long-input run to print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const std::string name = run.benchmark_name();
            // CPU time: the machines are shared, and wall time includes waiting for a core.
            if (name.find("BM_WptInputs") != std::string::npos && run.iterations != 0) {
                const auto urls = run.counters.find("urls");
                if (urls != run.counters.end() && urls->second.value > 0) {
                    m_ns_per_url = run.cpu_accumulated_time * 1e9 /
                                   static_cast<double>(run.iterations) / urls->second.value;
                }
            }
            const auto slash = name.find("BM_LongInput/");
            if (slash == std::string::npos || run.iterations == 0) continue;
            const double bytes = std::stod(name.substr(slash + 13));
            const double ns = run.cpu_accumulated_time * 1e9 / static_cast<double>(run.iterations);
            m_ns_per_byte[static_cast<long>(bytes)] = ns / bytes;
        }
    }
    void print_ratios() const {
        const auto at = [this](long n) {
            const auto it = m_ns_per_byte.find(n);
            return it == m_ns_per_byte.end() ? 0.0 : it->second;
        };
        if (m_ns_per_url > 0)
            std::printf("\nurltestdata.json inputs: %.1f ns per URL (CPU)\n", m_ns_per_url);
        const double k1 = at(1 << 10), k64 = at(64 << 10), m1 = at(1 << 20);
        if (k1 <= 0) return;
        std::printf("long input, CPU ns per byte: 1 KiB %.3f, 64 KiB %.3f, 1 MiB %.3f\n", k1, k64,
                    m1);
        std::printf("per-byte time ratio 64K/1K: %.2f, 1M/1K: %.2f (1.0 is linear growth)\n",
                    k64 / k1, m1 / k1);
    }

private:
    std::map<long, double> m_ns_per_byte;
    double m_ns_per_url = 0;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
