// The hook endpoint's request reader, fed the same bytes in reads of every small size and a
// few large ones: how the bytes arrive must never change what is read.

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "fuzz_support.hpp"
#include "limits/hook_server.hpp"

using namespace tavrel;
using limits::ByteSource;

namespace {

constexpr uint16_t kPort = 47631;

// Hands out the bytes `step` at a time (the last read shorter), then ends as told.
class ChunkedSource final : public ByteSource {
public:
    ChunkedSource(std::string_view bytes, size_t step, Status end) : bytes_(bytes), step_(step), end_(end) {}
    Status read(char* buffer, size_t capacity, size_t& got) override {
        if (bytes_.empty()) return end_;
        got = std::min({capacity, step_, bytes_.size()});
        std::memcpy(buffer, bytes_.data(), got);
        bytes_.remove_prefix(got);
        return Status::ok;
    }

private:
    std::string_view bytes_;
    size_t step_;
    Status end_;
};

std::optional<Json> read_in_steps(std::string_view bytes, size_t step, ByteSource::Status end) {
    ChunkedSource source(bytes, step, end);
    return limits::read_hook_request(source, kPort);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes = fuzz::as_text(data, size);
    const auto whole = read_in_steps(bytes, std::max<size_t>(size, 1), ByteSource::Status::eof);
    if (whole) TAVREL_FUZZ_CHECK(!whole->dump().empty());

    // A reader that has what it needs does not care how the connection ends.
    TAVREL_FUZZ_CHECK(read_in_steps(bytes, std::max<size_t>(size, 1), ByteSource::Status::failed) == whole);
    const size_t steps[] = {1, 2, 3, 5, 7, 8, 13, 64, 1000, limits::HOOK_READ_BUFFER - 1};
    for (size_t step : steps) {
        if (step >= size && step != 1) break;
        TAVREL_FUZZ_CHECK(read_in_steps(bytes, step, ByteSource::Status::eof) == whole);
    }
    // Every other size once, bounded so one input stays fast.
    for (size_t step = 4; step < std::min<size_t>(size, 64); ++step)
        TAVREL_FUZZ_CHECK(read_in_steps(bytes, step, ByteSource::Status::failed) == whole);
    return 0;
}
