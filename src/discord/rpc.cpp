/*
 * Frames and exchanges messages on the Discord client's local RPC pipe. open_rpc_pipe tries pipe
 * numbers 0 to 9. write_rpc_frame and read_rpc_frame each move one frame: an 8-byte little-endian
 * header (op code, body length) followed by a JSON body. rpc_request sends a command tagged with
 * the pipe's next nonce. It then reads frames, passing every non-matching one to the caller's
 * handler, until the reply with that nonce or a close frame arrives.
 */
#include "discord/rpc.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include "base/json_parse.hpp"
#include "platform/os_error.hpp"

namespace tavrel::discord {

namespace {

constexpr std::string_view kFillText = "failed to fill whole buffer";
constexpr std::string_view kWriteZeroText = "failed to write whole buffer";

// Writes little-endian byte by byte, whatever the host order: 0x01020304 goes out as 04 03 02 01.
void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t get_u32(const char* p) {
    uint32_t v = 0;
    // Reads from the highest byte down, the inverse of put_u32: the bytes 04 03 02 01 give
    // 0x01020304.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// Loops because read_some may return fewer bytes than asked. A zero count with no error is
// reported as a short read.
Status read_exact(platform::LocalPipe& pipe, char* data, size_t size) {
    while (size > 0) {
        platform::PipeIo got = pipe.read_some(data, size);
        if (got.error != 0) return platform::os_error(got.error);
        if (got.count == 0) return error(std::string(kFillText));
        data += got.count;
        size -= got.count;
    }
    return {};
}

}  // namespace

std::string rpc_pipe_name(int n) { return std::string(platform::PIPE_NAME_PREFIX) + "discord-ipc-" + std::to_string(n); }

std::optional<RpcPipe> open_rpc_pipe(const platform::LocalPipeOpener& open) {
    for (int n = 0; n <= 9; ++n) {
        // Takes the lowest number that opens; the new pipe's nonce counter starts at 0.
        if (auto handle = open(rpc_pipe_name(n))) return RpcPipe{std::move(handle), 0};
    }
    return std::nullopt;
}

std::string compact(const SortedJson& value) {
    // Indent -1 writes no whitespace, and ensure_ascii false keeps non-ASCII characters as UTF-8
    // bytes instead of escapes.
    return value.dump(-1, ' ', false, SortedJson::error_handler_t::replace);
}

Status write_rpc_frame(RpcPipe& pipe, uint32_t opcode, const SortedJson& body) {
    const std::string json = compact(body);
    std::string buffer;
    // Header and body go into one buffer, so a single write loop sends the whole frame in order.
    buffer.reserve(8 + json.size());
    put_u32(buffer, opcode);
    // The length is the byte count of the serialized JSON, not its character count.
    put_u32(buffer, static_cast<uint32_t>(json.size()));
    buffer += json;
    const char* p = buffer.data();
    size_t left = buffer.size();
    while (left > 0) {
        platform::PipeIo put = pipe.handle->write_some(p, left);
        if (put.error != 0) return platform::os_error(put.error);
        // A write that accepts nothing and reports no error ends the call instead of looping
        // forever.
        if (put.count == 0) return error(std::string(kWriteZeroText));
        p += put.count;
        left -= put.count;
    }
    return {};
}

Result<RpcFrame> read_rpc_frame(RpcPipe& pipe) {
    char header[8];
    if (Status got = read_exact(*pipe.handle, header, sizeof header); !got) return Error{got.error()};
    RpcFrame frame;
    frame.opcode = get_u32(header);
    const uint32_t length = get_u32(header + 4);
    // Checked before the body buffer is sized, because the length comes straight from the peer.
    if (length > MAX_FRAME_BODY)
        return error("Discord sent a frame of " + std::to_string(length) + " bytes, more than the " +
                     std::to_string(MAX_FRAME_BODY) + " we read");
    std::string body(length, '\0');
    if (Status got = read_exact(*pipe.handle, body.data(), body.size()); !got) return Error{got.error()};
    // Not JSON (the empty body included) reads as null; that is no error.
    if (auto value = parse_json_limited<SortedJson>(body)) frame.body = std::move(*value);
    return frame;
}

std::string close_reason(const SortedJson& body) {
    if (body.is_object()) {
        // Only an object's "message" member is picked, and it is still dumped as JSON, so a string
        // message keeps its quotes.
        if (auto it = body.find("message"); it != body.end()) return compact(*it);
    }
    return compact(body);
}

Result<SortedJson> rpc_request(RpcPipe& pipe, const RpcEventHandler& on_event, bool language_tr,
                               std::string_view cmd, const SortedJson& args, std::optional<std::string_view> evt) {
    // Pre-increment: the first request on a pipe uses nonce "1", and later requests count up from
    // there.
    const std::string nonce = std::to_string(++pipe.counter);
    SortedJson command = {{"args", args}, {"cmd", cmd}, {"nonce", nonce}};
    if (evt) command["evt"] = *evt;
    if (Status sent = write_rpc_frame(pipe, OP_FRAME, command); !sent) return Error{sent.error()};
    for (;;) {
        auto frame = read_rpc_frame(pipe);
        if (!frame) return Error{frame.error()};
        const SortedJson& body = frame->body;
        // A close frame ends the wait whether or not it answers this request.
        if (frame->opcode == OP_CLOSE) {
            return error((language_tr ? "Discord bağlantıyı kapattı: " : "Discord closed the connection: ") +
                         close_reason(body));
        }
        // The nonce must be a string equal to the one sent. Events and replies to other nonces
        // fall through to on_event.
        const bool reply = body.is_object() && body.contains("nonce") && body["nonce"].is_string() &&
                           body["nonce"].get_ref<const std::string&>() == nonce;
        if (reply) {
            auto evt_it = body.find("evt");
            // A reply with evt "ERROR" is a refusal: its data.message becomes the error text,
            // prefixed with the command name.
            if (evt_it != body.end() && *evt_it == "ERROR") {
                const SortedJson* message = nullptr;
                if (auto d = body.find("data"); d != body.end() && d->is_object()) {
                    if (auto m = d->find("message"); m != d->end() && m->is_string()) message = &*m;
                }
                return error(std::string(cmd) + ": " +
                             (message ? message->get<std::string>() : std::string("bilinmeyen hata")));
            }
            auto data = body.find("data");
            // A reply without data answers null, which still counts as success.
            return data == body.end() ? SortedJson(nullptr) : *data;
        }
        // A handler error ends the wait. Otherwise reading goes on until the reply, with no limit
        // on how many frames come first.
        if (Status handled = on_event(frame->opcode, body); !handled) return Error{handled.error()};
    }
}

}  // namespace tavrel::discord
