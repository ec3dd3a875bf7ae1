#pragma once
// Shared by the fuzz targets: a check that stops the run with a message (assert is compiled out
// in optimised builds), and a reader that splits one input into parts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <stdlib.h>

namespace tavrel::fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "[tavrel] fuzz check failed at %s:%d: %s\n", file, line, what);
    std::abort();
}

#define TAVREL_FUZZ_CHECK(cond) \
    do {                        \
        if (!(cond)) ::tavrel::fuzz::fail(#cond, __FILE__, __LINE__); \
    } while (0)

inline std::string_view as_text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Takes the input apart at a separator byte, so one input can carry several fields (a pointer
// and a document, say). The last field is whatever is left.
class Fields {
public:
    explicit Fields(std::string_view input, char separator = '\n') : rest_(input), sep_(separator) {}
    std::string_view next() {
        size_t at = rest_.find(sep_);
        std::string_view field = rest_.substr(0, at);
        rest_ = at == std::string_view::npos ? std::string_view() : rest_.substr(at + 1);
        return field;
    }
    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
    char sep_;
};

}  // namespace tavrel::fuzz

#include <filesystem>
#include <string>

namespace tavrel::fuzz {

// A private folder for targets that go through files; removed when the run ends normally.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrel-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tavrel::fuzz
