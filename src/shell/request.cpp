/*
 * Implements Reply: every copy shares one State, whose used flag records the answer. The State's
 * destructor rejects a request that is still unanswered when the last copy goes away.
 */
#include "shell/request.hpp"

#include <cstdlib>

#include "base/log.hpp"

namespace tavrel::shell {

struct Reply::State {
    std::string command;
    Sink sink;
    std::atomic<bool> used{false};

    ~State() {
        if (used.load()) return;
        diag("command " + command + " ended without an answer");
        sink(error("command " + command + " ended without an answer"));
    }
};

Reply::Reply(std::string command, Sink sink) : state_(std::make_shared<State>()) {
    state_->command = std::move(command);
    state_->sink = std::move(sink);
}

namespace {
void claim(std::atomic<bool>& used, const std::string& command) {
    // exchange sets the flag and returns its old value in one step, so of two racing answers only
    // the first sees false.
    if (used.exchange(true)) {
        diag("programming error: command " + command + " answered twice");
        std::abort();
    }
}
}  // namespace

void Reply::resolve(const Json& value) const {
    // The answer is claimed before dumping, so a value that fails to serialize still counts as the
    // answer and rejects with the writer's error.
    claim(state_->used, state_->command);
    std::string text;
    try {
        text = value.dump();
    } catch (const Json::exception& e) {
        state_->sink(error(e.what()));
        return;
    }
    state_->sink(std::move(text));
}

void Reply::reject(std::string_view text) const {
    claim(state_->used, state_->command);
    state_->sink(error(std::string(text)));
}

bool Reply::answered() const { return state_->used.load(); }

std::string command_not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

}  // namespace tavrel::shell
