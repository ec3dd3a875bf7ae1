#pragma once
// Generated Claude Code log trees, shared by the scan benchmarks. The dense one is as dense as
// real logs (one reply per 1-2 KB): about 300 session files of about 1.2 MB each over the last
// 25 days, with the shapes Claude Code writes (user prompts, tool results, assistant replies
// with usage, summaries) and some replies logged again in a resumed session's file. The short
// one holds the same bytes as short replies (one per 300-600 bytes), where the cost of each
// line, not of each byte, decides.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace tavrel::bench {

namespace fs = std::filesystem;

inline std::string iso(int64_t ms) {
    time_t secs = static_cast<time_t>(ms / 1000);
    tm t{};
    gmtime_r(&secs, &t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

inline std::string filler(std::mt19937& rng, size_t n) {
    static const char* words[] = {"the", "function", "returns", "a", "value", "when", "called", "with", "\\\"quoted\\\"",
                                  "arguments", "src/lib/file.ts", "line", "{", "}", "=>", "const", "\\n", "état", "日本"};
    std::string s;
    while (s.size() < n) {
        s += words[rng() % (sizeof words / sizeof *words)];
        s += ' ';
    }
    return s;
}

// 300 files of 1,100 lines: per ten lines one prompt, one tool result and eight replies.
inline void make_tree(const fs::path& root, int64_t now) {
    std::mt19937 rng(42);
    const int files = 300;
    const int lines = 1100;
    const int64_t start = now - 25LL * 86'400'000, span = now - 120'000 - start;
    const int64_t step = span / (files * lines);
    int reply = 0;
    std::string previous_tail;
    for (int f = 0; f < files; ++f) {
        fs::path dir = root / "projects" / ("-home-user-project-" + std::to_string(f % 12));
        fs::create_directories(dir);
        std::ofstream out(dir / ("session-" + std::to_string(f) + ".jsonl"), std::ios::binary);
        if (f % 10 == 3) out << previous_tail;  // a resumed session repeats earlier replies
        previous_tail.clear();
        std::string session = "5f3c" + std::to_string(f);
        for (int i = 0; i < lines; ++i) {
            // Steady progress to a minute or two ago, so the last block is running.
            int64_t t = start + span * (f * lines + i) / (files * lines) + static_cast<int64_t>(rng() % step);
            std::string ts = iso(t);
            std::string common = R"("parentUuid":"a1b2c3d4-0000-4000-8000-)" + std::to_string(1000000 + i) +
                                 R"(","isSidechain":false,"userType":"external","cwd":"/home/user/project","sessionId":")" +
                                 session + R"(","version":"1.0.61","gitBranch":"main",)";
            switch (i % 10) {
                case 0:
                    out << "{" << common << R"("type":"user","message":{"role":"user","content":")" << filler(rng, 400)
                        << R"("},"uuid":"u)" << i << R"(","timestamp":")" << ts << "\"}\n";
                    break;
                case 1:
                    out << "{" << common << R"("type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_)" << i
                        << R"(","type":"tool_result","content":")" << filler(rng, 1000 + rng() % 2000)
                        << R"("}]},"uuid":"u)" << i << R"(","timestamp":")" << ts << "\"}\n";
                    break;
                default: {
                    ++reply;
                    std::string line = "{" + common + R"("message":{"id":"msg_01)" + std::to_string(reply) +
                                       R"(","type":"message","role":"assistant","model":"claude-sonnet-4-20250514","content":[{"type":"text","text":")" +
                                       filler(rng, 100 + rng() % 500) +
                                       R"("},{"type":"tool_use","id":"toolu_x","name":"Edit","input":{"file_path":"/home/user/project/src/a.ts","old_string":"x","new_string":"y"}}],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":)" +
                                       std::to_string(rng() % 4000) + R"(,"cache_creation_input_tokens":)" + std::to_string(rng() % 20000) +
                                       R"(,"cache_read_input_tokens":)" + std::to_string(rng() % 90000) + R"(,"output_tokens":)" +
                                       std::to_string(rng() % 3000) + R"(,"service_tier":"standard"}},"requestId":"req_011)" +
                                       std::to_string(reply) + R"(","type":"assistant","uuid":"a)" + std::to_string(i) +
                                       R"(","timestamp":")" + ts + "\"}\n";
                    out << line;
                    if (i > lines - 20) previous_tail += line;
                }
            }
        }
        if (f % 7 == 0) out << R"({"type":"summary","summary":"Refactor the settings view","leafUuid":"x"})" << "\n";
    }
}

// 300 files of 2,400 short lines: per ten lines one short prompt and nine terse replies.
inline void make_short_tree(const fs::path& root, int64_t now) {
    std::mt19937 rng(7);
    const int files = 300;
    const int lines = 2400;
    const int64_t start = now - 25LL * 86'400'000, span = now - 120'000 - start;
    const int64_t step = span / (files * lines);
    int reply = 0;
    std::string previous_tail;
    for (int f = 0; f < files; ++f) {
        fs::path dir = root / "projects" / ("-home-user-project-" + std::to_string(f % 12));
        fs::create_directories(dir);
        std::ofstream out(dir / ("session-" + std::to_string(f) + ".jsonl"), std::ios::binary);
        if (f % 10 == 3) out << previous_tail;  // a resumed session repeats earlier replies
        previous_tail.clear();
        std::string session = "5f3c" + std::to_string(f);
        for (int i = 0; i < lines; ++i) {
            int64_t t = start + span * (f * lines + i) / (files * lines) + static_cast<int64_t>(rng() % step);
            std::string ts = iso(t);
            std::string common = R"("parentUuid":"a1b2-)" + std::to_string(1000000 + i) + R"(","sessionId":")" + session +
                                 R"(","version":"1.0.61",)";
            if (i % 10 == 0) {
                out << "{" << common << R"("type":"user","message":{"role":"user","content":")" << filler(rng, 100 + rng() % 200)
                    << R"("},"uuid":"u)" << i << R"(","timestamp":")" << ts << "\"}\n";
                continue;
            }
            ++reply;
            std::string line = "{" + common + R"("message":{"id":"msg_01)" + std::to_string(reply) +
                               R"(","type":"message","role":"assistant","model":"claude-sonnet-4-20250514","content":[{"type":"text","text":")" +
                               filler(rng, rng() % 190) + R"("}],"usage":{"input_tokens":)" + std::to_string(rng() % 4000) +
                               R"(,"cache_creation_input_tokens":)" + std::to_string(rng() % 20000) +
                               R"(,"cache_read_input_tokens":)" + std::to_string(rng() % 90000) + R"(,"output_tokens":)" +
                               std::to_string(rng() % 3000) + R"(}},"requestId":"req_011)" + std::to_string(reply) +
                               R"(","type":"assistant","uuid":"a)" + std::to_string(i) + R"(","timestamp":")" + ts + "\"}\n";
            out << line;
            if (i > lines - 40) previous_tail += line;
        }
    }
}

}  // namespace tavrel::bench
