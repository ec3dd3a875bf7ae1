#pragma once
// The invoke channel: a command request from the page and its one-shot reply.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.hpp"
#include "base/result.hpp"
#include "shell/app.hpp"
#include "shell/types.hpp"

namespace tavrel::shell {

// Answers one request exactly once. Copies share the one answer: answering twice is a
// programming error and stops the process; when the last copy goes unanswered the request is
// rejected, so the page never waits forever.
class Reply {
public:
    // Receives the answer: the value as compact JSON text, or the rejection text.
    using Sink = std::function<void(Result<std::string> answer)>;

    Reply(std::string command, Sink sink);

    // A value the JSON writer cannot write (invalid UTF-8 in a text) rejects with its error.
    void resolve(const Json& value) const;
    void reject(std::string_view text) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

struct Request {
    std::string name;
    // Normally the parsed JSON arguments; a raw byte body is the other form a request can take.
    std::variant<Json, Bytes> args;
    App app;
    Reply reply;

    const Json* json_args() const { return std::get_if<Json>(&args); }
};

// Answers true when it took the request (it then answers it, now or later); false leaves it to
// the shell, which rejects with "Command {name} not found".
using InvokeHandler = std::function<bool(Request request)>;

std::string command_not_found_text(std::string_view name);

}  // namespace tavrel::shell
