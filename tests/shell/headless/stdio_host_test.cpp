// The headless host's line reader, in process: what a controlling side that sends bad lines
// gets back.

#include "shell/headless/stdio_host.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tavrel::shell::headless {
namespace {

// A host over a backend with no shell attached: lines go in, the lines it writes come out.
class Wire {
public:
    // What the host wrote for one line (main-loop work included).
    std::vector<Json> send(const std::string& line) {
        // handle_line may leave work for the main loop; pump runs it so that work's output is in
        // out_ before it is read.
        host_.handle_line(line);
        backend_.pump();
        std::lock_guard lock(mutex_);
        // exchange returns this line's output and leaves out_ empty for the next send.
        return std::exchange(out_, {});
    }

private:
    // backend_ and assets_ are declared before host_, which is built from them, so both exist when
    // host_ is constructed.
    HeadlessBackend backend_;
    AssetTable assets_;
    std::mutex mutex_;
    std::vector<Json> out_;
    // The writer can be called off the test thread, hence the lock; Json::parse means every line
    // the host writes must be valid JSON.
    StdioHost host_{backend_, assets_, [this](std::string_view line) {
                        std::lock_guard lock(mutex_);
                        out_.push_back(Json::parse(line));
                    }};
};

TEST(StdioHost, BadLinesAreAnsweredAndTheNextLineIsServed) {
    // 100,000 nested arrays, far past the 513-level limit that the deep cases expect.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    struct Case {
        std::string line;
        Json answer;  // the one line written back
    };
    // A bad line gets one answer of kind error; a control line with a seq gets its refusal as a
    // control answer under that seq, so the sender can match it to its request.
    const Case cases[] = {
        {"[1]", {{"kind", "error"}, {"error", "a line is not a JSON object"}}},
        {R"({"kind":5})", {{"kind", "error"}, {"error", "`kind` must be a text"}}},
        {R"({"kind":null})", {{"kind", "error"}, {"error", "`kind` must be a text"}}},
        {R"({"kind":{"a":1}})", {{"kind", "error"}, {"error", "`kind` must be a text"}}},
        {R"({"kind":"page","window":5,"message":{"id":1,"cmd":"x"}})",
         {{"kind", "error"}, {"error", "page `window` must be a text"}}},
        {R"({"kind":"page","window":null,"message":{"id":1,"cmd":"x"}})",
         {{"kind", "error"}, {"error", "page `window` must be a text"}}},
        {R"({"kind":"page","local":"false","message":{"id":1,"cmd":"x"}})",
         {{"kind", "error"}, {"error", "page `local` must be true or false"}}},
        {R"({"kind":"page","local":0,"message":{"id":1,"cmd":"x"}})",
         {{"kind", "error"}, {"error", "page `local` must be true or false"}}},
        {R"({"kind":"page","local":null,"message":{"id":1,"cmd":"x"}})",
         {{"kind", "error"}, {"error", "page `local` must be true or false"}}},
        {R"({"kind":"page","message":{"id":1,"args":)" + deep + "}}",
         {{"kind", "error"}, {"error", "a line nests deeper than 513 levels"}}},
        {R"({"kind":"control","seq":4,"name":"cursor","args":)" + deep + "}",
         {{"kind", "control"}, {"seq", 4}, {"ok", false}, {"error", "a line nests deeper than 513 levels"}}},
        {R"({"kind":"control","seq":5,"name":"cursor","args":{"x":"1","y":2}})",
         {{"kind", "control"}, {"seq", 5}, {"ok", false}, {"error", "cursor needs numbers `x` and `y`"}}},
    };
    // One Wire serves every case, so each refusal must leave the host able to answer the following
    // line.
    Wire wire;
    for (const auto& c : cases) {
        // Only the first 80 characters label a failure, since the deep lines run to about 200,000
        // characters.
        const std::string shown = c.line.substr(0, 80);
        auto answer = wire.send(c.line);
        ASSERT_EQ(answer.size(), 1u) << shown;
        EXPECT_EQ(answer[0], c.answer) << shown;
        // And the host goes on.
        auto next = wire.send(R"({"kind":"control","seq":9,"name":"cursor","args":{"x":1,"y":2}})");
        ASSERT_EQ(next.size(), 1u) << shown;
        EXPECT_EQ(next[0], (Json{{"kind", "control"}, {"seq", 9}, {"ok", true}, {"value", nullptr}})) << shown;
    }
}

}  // namespace
}  // namespace tavrel::shell::headless
