#pragma once
// The wire layer of the Discord client's local RPC: the pipe, frames (op code and length,
// little-endian, then a JSON body) and one command with its reply. Blocking; used only by the
// Discord worker thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/local_pipe.hpp"

namespace tavrel::discord {

inline constexpr uint32_t OP_HANDSHAKE = 0;
inline constexpr uint32_t OP_FRAME = 1;
inline constexpr uint32_t OP_CLOSE = 2;

// The largest body we read. The header allows 4 GiB and Discord's replies are a few KiB; a
// frame announcing more ends the session instead of an allocation of that size.
inline constexpr uint32_t MAX_FRAME_BODY = 4 * 1024 * 1024;

// "\\.\pipe\discord-ipc-0" to "-9".
std::string rpc_pipe_name(int n);

struct RpcPipe {
    std::unique_ptr<platform::LocalPipe> handle;
    uint64_t counter = 0;  // the last nonce sent
};

// The first of the ten pipes that opens, or nothing.
std::optional<RpcPipe> open_rpc_pipe(const platform::LocalPipeOpener& open);

// Compact JSON; bytes that are not UTF-8 are written as U+FFFD instead of failing.
std::string compact(const SortedJson& value);

struct RpcFrame {
    uint32_t opcode = 0;
    SortedJson body;  // null when the body is empty or not JSON
};

// Header and body from one buffer, partial writes continued. Fails with the error's text.
Status write_rpc_frame(RpcPipe& pipe, uint32_t opcode, const SortedJson& body);
Result<RpcFrame> read_rpc_frame(RpcPipe& pipe);

// What rpc_request does with a frame that is not the reply it waits for: an error text ends the
// wait with that text.
using RpcEventHandler = std::function<Status(uint32_t opcode, const SortedJson& body)>;

// Sends one command (the next nonce) and reads until its reply: answers the reply's data (null
// when it has none) or an error text. Every other frame goes to `on_event`. No time-out.
Result<SortedJson> rpc_request(RpcPipe& pipe, const RpcEventHandler& on_event, bool language_tr,
                               std::string_view cmd, const SortedJson& args,
                               std::optional<std::string_view> evt = std::nullopt);

// The "message" of a close frame's body when it has one, else the whole body, as compact JSON.
std::string close_reason(const SortedJson& body);

}  // namespace tavrel::discord
