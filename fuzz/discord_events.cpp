// What the Discord client sends on its own during a session: the answer to the handshake, then
// frames read as the poll loop reads them and applied by handle_rpc_event, each followed by a
// publication. Only a close frame fails; a voice state is stored once per user id and a
// deleted user no longer speaks; every notification reaches the page once; every member comes
// from a stored voice state; and the same bytes in reads of other sizes give the same events.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "discord/session.hpp"
#include "discord/voice.hpp"
#include "fuzz_support.hpp"

using namespace tavrel;

namespace {

class ChunkedPipe final : public platform::LocalPipe {
public:
    ChunkedPipe(std::string_view bytes, size_t step) : bytes_(bytes), step_(step) {}
    platform::PipeIo write_some(const char*, size_t size) override { return {size, 0}; }
    platform::PipeIo read_some(char* data, size_t size) override {
        const size_t n = std::min({size, step_, bytes_.size()});
        std::memcpy(data, bytes_.data(), n);
        bytes_.remove_prefix(n);
        return {n, 0};
    }
    Result<uint32_t> bytes_available() override { return static_cast<uint32_t>(bytes_.size()); }

private:
    std::string_view bytes_;
    size_t step_;
};

std::string evt_of(const SortedJson& body) {
    if (!body.is_object()) return "";
    auto it = body.find("evt");
    return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

// Everything the page was sent, in order, and how the frames ended.
std::vector<std::string> run(std::string_view bytes, size_t step) {
    ManualClock clock;
    std::vector<std::string> sent;
    auto [tx, rx] = make_channel<discord::DiscordCommand>();
    discord::DiscordEnv env;
    env.setting = [](std::string_view) { return std::optional<SortedJson>(); };
    env.emit = [&sent](std::string_view event, const Json& payload) {
        sent.push_back(std::string(event) + " " + payload.dump(-1, ' ', false, Json::error_handler_t::replace));
    };
    env.control = std::make_shared<discord::DiscordControl>(std::move(tx));
    env.clock = &clock;
    env.endpoints.cdn_origin = "https://cdn.test";
    discord::RpcSession session(env, discord::RpcPipe{std::make_unique<ChunkedPipe>(bytes, step), 0}, rx, "1", "",
                                true);

    auto ready = discord::read_rpc_frame(session.pipe);
    if (!ready) return {"! " + ready.error()};
    if (Status ok = discord::read_handshake_answer(session, *ready); !ok) {
        TAVREL_FUZZ_CHECK(ready->opcode == discord::OP_CLOSE);
        TAVREL_FUZZ_CHECK(ok.error().starts_with("Discord refused the connection: "));
        return {"! " + ok.error()};
    }
    session.state.channel = discord::VoiceChannel{"555", "General", {}, std::nullopt};

    for (int i = 0; i < 256; ++i) {
        auto frame = discord::read_rpc_frame(session.pipe);
        if (!frame) {
            sent.push_back("! " + frame.error());
            break;
        }
        const std::string evt = evt_of(frame->body);
        const size_t notices_before = std::count_if(sent.begin(), sent.end(), [](const std::string& s) {
            return s.starts_with("discord-notification ");
        });
        Status ok = discord::handle_rpc_event(session, frame->opcode, frame->body);
        if (frame->opcode == discord::OP_CLOSE) {
            TAVREL_FUZZ_CHECK(!ok && ok.error() == "Discord closed the connection");
            sent.push_back("! " + ok.error());
            break;
        }
        TAVREL_FUZZ_CHECK(ok);
        const size_t notices_after = std::count_if(sent.begin(), sent.end(), [](const std::string& s) {
            return s.starts_with("discord-notification ");
        });
        TAVREL_FUZZ_CHECK(notices_after - notices_before == (evt == "NOTIFICATION_CREATE" ? 1u : 0u));

        // One stored voice state per user id, however the events came.
        std::vector<std::string> ids;
        for (const auto& v : session.voice_states) ids.push_back(discord::voice_state_user_id(v));
        std::sort(ids.begin(), ids.end());
        TAVREL_FUZZ_CHECK(std::adjacent_find(ids.begin(), ids.end()) == ids.end());
        if (evt == "VOICE_STATE_DELETE") {
            const SortedJson data = frame->body.is_object() && frame->body.contains("data") ? frame->body["data"]
                                                                                          : SortedJson(nullptr);
            TAVREL_FUZZ_CHECK(!session.speaking.contains(discord::voice_state_user_id(data)));
        }

        discord::publish_voice_state(session);
        const auto published = env.control->state();
        TAVREL_FUZZ_CHECK(published.channel && published.channel->members.size() == session.voice_states.size());
        TAVREL_FUZZ_CHECK(published.status == "connected" && !published.error);
    }
    return sent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    const auto whole = run(bytes, std::max<size_t>(size, 1));
    for (size_t step : {1, 3, 8, 13})
        if (step < size) TAVREL_FUZZ_CHECK(run(bytes, step) == whole);
    return 0;
}
