// Parsing the largest hook body the endpoint takes (1 MiB): one object of about 110,000
// members, and a usual hook post for comparison.

#include <benchmark/benchmark.h>

#include <string>

#include "base/json_parse.hpp"

namespace {

using namespace tavrel;

void hook_body_many_members(benchmark::State& state) {
    std::string body = "{";
    // Members are added until the body holds at least 1,048,000 bytes; one member such as
    // "m100000":0, is 12 bytes, so the body ends a few bytes past that, still under the 1,048,576
    // of 1 MiB.
    for (int i = 0; body.size() < 1'048'000; ++i) body += "\"m" + std::to_string(i) + "\":" + std::to_string(i % 10) + ",";
    // The loop always leaves a trailing comma, so overwriting it closes the object without
    // changing the size.
    body.back() = '}';
    for (auto _ : state) benchmark::DoNotOptimize(parse_json_limited<tavrel::Json>(body));
    // Throughput counts the whole body's bytes once per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(hook_body_many_members)->Unit(benchmark::kMillisecond);

void hook_body_usual(benchmark::State& state) {
    const std::string body =
        R"({"session_id":"0b6c7a4e-3f7d-4a51-9d2b-6a9e1f4c2d11","transcript_path":"/home/u/.claude/projects/p/0b6c.jsonl",)"
        R"("cwd":"/home/u/work/project","hook_event_name":"Notification","notification_type":"permission_prompt",)"
        R"("message":"Claude needs your permission to use Bash"})";
    for (auto _ : state) benchmark::DoNotOptimize(parse_json_limited<tavrel::Json>(body));
}
BENCHMARK(hook_body_usual);

}  // namespace
