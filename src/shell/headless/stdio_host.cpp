/*
 * Bridges line-delimited JSON on file descriptors to the headless backend. A reader thread splits
 * the input into lines, and read_line dispatches each line by its kind. Page messages go straight
 * to the backend, control requests are posted to the backend's loop and answered from there, and
 * asset requests are answered at once from the embedded table. The backend's records come back
 * through a sink that record_line formats. Answers and records share write_mutex_, so each output
 * line is written whole even when two threads write.
 */
#include "shell/headless/stdio_host.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "base/json_parse.hpp"

namespace tavrel::shell::headless {

namespace {

// sodium_base64_encoded_len counts the terminating NUL: 3 bytes give a length of 5, four
// characters plus the NUL, which the resize then trims to 4.
std::string base64(const Bytes& data) {
    std::string text(sodium_base64_encoded_len(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), data.data(), data.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

// Compact output on one line, with invalid UTF-8 replaced instead of throwing, so a stray byte
// does not cost an answer.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

StdioHost::StdioHost(HeadlessBackend& backend, const AssetTable& assets, Writer writer)
    : backend_(backend), assets_(assets), writer_(std::move(writer)) {
    backend_.keep_records(false);  // the controlling side keeps what it needs
    // The lock keeps a record's line from interleaving with answers written through write from
    // other threads.
    backend_.set_sink([this](const Record& record) {
        std::lock_guard lock(write_mutex_);
        writer_(record_line(record));
    });
}

StdioHost::~StdioHost() {
    // Cleared first so the backend stops calling into a host that is being destroyed.
    backend_.set_sink(nullptr);
    // The reader may be blocked in read(): it ends with the process.
    if (reader_.joinable()) reader_.detach();
}

// Fixed or raw-embedded parts are assembled as text, and parts with varying members go through
// Json; a kind not handled here gives an empty object.
std::string StdioHost::record_line(const Record& record) {
    switch (record.kind) {
        case Record::Kind::ready:
            return R"({"kind":"ready"})";
        case Record::Kind::exit:
            return R"({"kind":"exit","code":)" + dump(record.detail) + "}";
        case Record::Kind::page:
            // The message is our own compact JSON: embedded as it is.
            return R"({"kind":"page","window":)" + dump(Json(record.window)) + R"(,"message":)" + record.text + "}";
        case Record::Kind::op: {
            Json line{{"kind", "op"}, {"window", record.window}, {"op", record.name}};
            // value appears only when the op produced detail, and error only when it failed.
            if (!record.detail.is_null()) line["value"] = record.detail;
            line["ok"] = record.ok;
            if (!record.ok) line["error"] = record.error;
            return dump(line);
        }
    }
    return "{}";
}

void StdioHost::write(const Json& line) {
    // Serialised before the lock is taken, so the lock covers only the write.
    std::string text = dump(line);
    std::lock_guard lock(write_mutex_);
    writer_(text);
}

// Catches whatever parsing or dispatch throws and turns it into an error line.
void StdioHost::handle_line(std::string_view text) {
    try {
        read_line(text);
    } catch (const std::exception& e) {
        // Whatever a line holds, the reader goes on with the next one.
        write({{"kind", "error"}, {"error", std::string("a line could not be read: ") + e.what()}});
    }
}

void StdioHost::read_line(std::string_view text) {
    // Lines made only of spaces, tabs or carriage returns are skipped without an answer, which
    // covers blank lines and CRLF endings.
    if (text.find_first_not_of(" \t\r") == std::string_view::npos) return;
    // One level for the line itself: a page message within the shell's own limit passes here.
    auto parsed = parse_json_trimmed<Json>(text, MAX_JSON_DEPTH + 1);
    // Invalid JSON and non-object values get a generic error with no seq, since none can be read.
    if (!parsed || !parsed->value.is_object()) return write({{"kind", "error"}, {"error", "a line is not a JSON object"}});
    const Json& line = parsed->value;
    auto kind_member = line.find("kind");
    if (kind_member != line.end() && !kind_member->is_string())
        return write({{"kind", "error"}, {"error", "`kind` must be a text"}});
    // A missing kind becomes an empty text and ends at the unknown-kind error.
    const std::string kind = kind_member == line.end() ? "" : kind_member->get<std::string>();
    // seq is echoed back as it was, of any type, or as null when absent, so the caller can match
    // answers to requests.
    const Json seq = line.contains("seq") ? line["seq"] : Json();
    const std::string too_deep = "a line nests deeper than " + std::to_string(MAX_JSON_DEPTH + 1) + " levels";

    if (kind == "page") {
        // page is checked for depth before its members, since its message is forwarded to the
        // backend.
        if (parsed->too_deep) return write({{"kind", "error"}, {"error", too_deep}});
        auto message = line.find("message");
        if (message == line.end() || !(message->is_object() || message->is_string()))
            return write({{"kind", "error"}, {"error", "page needs a `message`"}});
        // Absent members take their defaults; present ones must have their type.
        auto window = line.find("window");
        if (window != line.end() && !window->is_string())
            return write({{"kind", "error"}, {"error", "page `window` must be a text"}});
        auto local = line.find("local");
        if (local != line.end() && !local->is_boolean())
            return write({{"kind", "error"}, {"error", "page `local` must be true or false"}});
        std::string body = message->is_string() ? message->get<std::string>() : dump(*message);
        // window defaults to "main" and local defaults to true.
        backend_.page_send(window == line.end() ? "main" : window->get<std::string>(), std::move(body),
                           local == line.end() || local->get<bool>());
        return;
    }
    // Too-deep control and asset lines still answer with their seq, so a caller waiting on that
    // request gets its answer.
    if (parsed->too_deep) {
        if (kind == "control" || kind == "asset")
            return write({{"kind", kind}, {"seq", seq}, {"ok", false}, {"error", too_deep}});
        return write({{"kind", "error"}, {"error", too_deep}});
    }
    if (kind == "control") {
        auto name = line.find("name");
        if (name == line.end() || !name->is_string())
            return write({{"kind", "control"}, {"seq", seq}, {"ok", false}, {"error", "control needs a `name`"}});
        // args defaults to an empty object; any other present value is passed on as it is.
        Json args = line.contains("args") ? line["args"] : Json::object();
        // The request and its answer run on the backend's loop while the reader goes on to the
        // next line, so an asset answer for a later line can come out before this control's
        // answer.
        backend_.post([this, seq, name = name->get<std::string>(), args = std::move(args)] {
            // Preset to an error so answer holds a value before control runs.
            Result<Json> answer = error("the control failed");
            try {
                answer = backend_.control(name, args);
            } catch (const std::exception& e) {
                // On the main loop: nothing thrown may end it.
                answer = error(std::string("the control failed: ") + e.what());
            }
            if (answer)
                write({{"kind", "control"}, {"seq", seq}, {"ok", true}, {"value", *answer}});
            else
                write({{"kind", "control"}, {"seq", seq}, {"ok", false}, {"error", answer.error()}});
        });
        return;
    }
    if (kind == "asset") {
        auto path = line.find("path");
        std::optional<Asset> asset;
        // A missing or non-text path is treated as not found.
        if (path != line.end() && path->is_string()) asset = assets_.get(path->get<std::string>());
        if (!asset) return write({{"kind", "asset"}, {"seq", seq}, {"ok", false}, {"error", "not found"}});
        // The body is base64 so binary assets fit in a JSON line.
        return write({{"kind", "asset"}, {"seq", seq}, {"ok", true}, {"mime", asset->mime}, {"body", base64(asset->body)}});
    }
    write({{"kind", "error"}, {"error", "unknown kind `" + kind + "`"}});
}

void StdioHost::start_reading(int fd) {
    // Only complete lines are handled; the text after the last newline waits in pending for more
    // input.
    reader_ = std::thread([this, fd] {
        std::string pending;
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // End of input or a read error ends the loop; an interrupted read is retried.
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t start = 0;
            // For example, reading "a\nb" handles "a" and leaves "b" in pending for the next read.
            for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
                handle_line(std::string_view(pending).substr(start, end - start));
            pending.erase(0, start);
        }
        // A last line without a newline is still handled.
        if (!pending.empty()) handle_line(pending);
        // When the input ends, the backend is ended with code 0.
        backend_.end(0);
    });
}

// Each line gets a newline and is written in full, retrying partial writes and interrupted calls;
// on any other failure the rest of the line is dropped.
StdioHost::Writer fd_writer(int fd) {
    return [fd](std::string_view line) {
        std::string text(line);
        text += '\n';
        const char* p = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    };
}

}  // namespace tavrel::shell::headless
