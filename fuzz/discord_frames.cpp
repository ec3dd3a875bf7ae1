// What the Discord client sends after one of our commands, read by rpc_request: the same bytes
// arriving in reads of any size must give the same reply or error and hand the same frames to
// the event handler; a command is written once, with nonce "1".

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "discord/rpc.hpp"
#include "fuzz_support.hpp"

using namespace tavrel;

namespace {

class ChunkedPipe final : public platform::LocalPipe {
public:
    ChunkedPipe(std::string_view bytes, size_t step) : bytes_(bytes), step_(step) {}
    platform::PipeIo write_some(const char*, size_t size) override {
        written_ += size;
        return {size, 0};
    }
    platform::PipeIo read_some(char* data, size_t size) override {
        const size_t n = std::min({size, step_, bytes_.size()});
        std::memcpy(data, bytes_.data(), n);
        bytes_.remove_prefix(n);
        return {n, 0};
    }
    Result<uint32_t> bytes_available() override { return static_cast<uint32_t>(bytes_.size()); }
    size_t written_ = 0;

private:
    std::string_view bytes_;
    size_t step_;
};

struct Outcome {
    std::string answer;
    std::vector<std::string> events;
    bool operator==(const Outcome&) const = default;
};

Outcome request(std::string_view bytes, size_t step, bool stop_at_third_event) {
    discord::RpcPipe pipe{std::make_unique<ChunkedPipe>(bytes, step), 0};
    Outcome out;
    auto handler = [&](uint32_t opcode, const SortedJson& body) -> Status {
        out.events.push_back(std::to_string(opcode) + " " + discord::compact(body));
        if (stop_at_third_event && out.events.size() == 3) return error("stop");
        return {};
    };
    auto got = discord::rpc_request(pipe, handler, false, "GET_GUILD", SortedJson{{"guild_id", "1"}, {"timeout", 5}});
    out.answer = got ? "= " + discord::compact(*got) : "! " + got.error();
    TAVREL_FUZZ_CHECK(pipe.counter == 1);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes = fuzz::as_text(data, size);
    const bool stop = size > 0 && (data[0] & 1);
    const Outcome whole = request(bytes, std::max<size_t>(size, 1), stop);
    for (size_t step : {1, 2, 3, 7, 8, 9, 64})
        if (step < size) TAVREL_FUZZ_CHECK(request(bytes, step, stop) == whole);
    // Frames one after another until the bytes run out: each ends in a frame or a text.
    discord::RpcPipe pipe{std::make_unique<ChunkedPipe>(bytes, 5), 0};
    for (int i = 0; i < 64; ++i) {
        auto frame = discord::read_rpc_frame(pipe);
        if (!frame) {
            TAVREL_FUZZ_CHECK(!frame.error().empty());
            break;
        }
        (void)discord::compact(frame->body);
    }
    return 0;
}
