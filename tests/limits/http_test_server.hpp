/*
 * A loopback HTTP server for tests that runs on a background thread started by the constructor and
 * accepts one connection at a time. serve() reads a request, records it under the mutex, asks the
 * handler for a reply and writes it back, and run() then closes the connection. The destructor
 * sets stop_ and joins the thread before closing the listener, so the thread never touches a
 * closed socket. requests() hands the test a copy of everything recorded so far.
 */
#pragma once
// A loopback HTTP/1.1 server for tests: canned replies from a handler, every request recorded.
// One connection at a time, closed after each reply. It talks through platform/sockets, so the
// same server answers the Linux client and WinHTTP.

#include <atomic>
#include <cstdlib>
#include <cctype>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sockets.hpp"

namespace tavrel::limits::test {

struct HttpRequest {
    std::string method, path;
    // Raw "Name: value" lines, without the request line or CRLF.
    std::vector<std::string> header_lines;  // as received, in order
    std::string body;                       // Content-Length bytes after the header
};

struct HttpResponse {
    int status = 200;
    std::string body;
    std::vector<std::string> headers;
    // The server reads and discards input until the peer closes, a read fails, or the server
    // stops.
    bool stall = false;  // never answer; hold the connection until the client gives up
    bool no_length = false;  // no Content-Length: the body ends when the connection closes
};

class HttpTestServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    explicit HttpTestServer(Handler handler) : handler_(std::move(handler)) {
        // Port 0 is passed with port_ as the out-argument, and base() and port() report the number
        // it holds afterwards.
        auto listener = platform::listen_tcp("127.0.0.1", 0, port_);
        if (!listener) std::abort();
        fd_ = *listener;
        // The thread starts last so that run() sees a valid fd_.
        thread_ = std::thread([this] { run(); });
    }
    ~HttpTestServer() {
        // run() and the stall loop check stop_ every 20 ms, but a pending receive can hold the
        // join for up to its 2000 ms timeout.
        stop_ = true;
        thread_.join();
        platform::close_socket(fd_);
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    uint16_t port() const { return port_; }
    std::vector<HttpRequest> requests() const {
        std::lock_guard lock(mutex_);
        // Returns a copy, because the server thread may append while the test reads.
        return requests_;
    }

private:
    static bool wait_for(platform::Socket s, short events, int ms) {
        platform::PolledSocket p{s, events};
        return platform::poll_sockets(&p, 1, ms) > 0;
    }
    static bool wait_readable(platform::Socket s, int ms) { return wait_for(s, platform::socket_readable, ms); }
    // The sockets do not block: a read that finds nothing yet waits for more, up to `ms`.
    static long receive(platform::Socket s, char* into, size_t n, int ms) {
        for (;;) {
            // Gives -1 on a timeout or a hard error, and 0 when receive_some reports 0.
            if (!wait_readable(s, ms)) return -1;
            const long got = platform::receive_some(s, into, n);
            if (got >= 0) return got;
            const int code = platform::last_socket_error();
            if (!platform::would_block(code) && !platform::interrupted(code)) return -1;
        }
    }
    void run() {
        while (!stop_) {
            // The short poll keeps stop_ checked often, even while no client connects.
            if (!wait_readable(fd_, 20)) continue;
            platform::Socket c = platform::accept_connection(fd_);
            if (c == platform::no_socket) continue;
            serve(c);
            platform::close_socket(c);
        }
    }
    void serve(platform::Socket c) {
        std::string data;
        char buf[4096];
        while (data.find("\r\n\r\n") == std::string::npos) {
            const long n = receive(c, buf, sizeof buf, 2000);
            // On a timeout or a close before the blank line, the request is dropped without being
            // recorded or answered.
            if (n <= 0) return;
            data.append(buf, static_cast<size_t>(n));
        }
        HttpRequest req;
        std::string head = data.substr(0, data.find("\r\n\r\n"));
        size_t pos = 0;
        bool first = true;
        // The last line has no CRLF, so end becomes head.size() and pos then passes it; "GET /
        // HTTP/1.1\r\nHost: x" yields the request line and "Host: x".
        while (pos <= head.size()) {
            size_t end = head.find("\r\n", pos);
            if (end == std::string::npos) end = head.size();
            std::string line = head.substr(pos, end - pos);
            if (first) {
                size_t sp = line.find(' ');
                req.method = line.substr(0, sp);
                // The path is the text between the first and last spaces, so "GET /a b HTTP/1.1"
                // gives "/a b".
                req.path = line.substr(sp + 1, line.rfind(' ') - sp - 1);
                first = false;
            } else {
                req.header_lines.push_back(line);
            }
            pos = end + 2;
        }
        size_t length = 0;
        for (const auto& line : req.header_lines) {
            const std::string lower_name = [&] {
                std::string n = line.substr(0, line.find(':'));
                for (char& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                return n;
            }();
            // The name is matched case-insensitively, and a later Content-Length line overwrites
            // an earlier one.
            if (lower_name == "content-length") length = std::stoul(line.substr(line.find(':') + 1));
        }
        // Bytes already read past the blank line start the body.
        req.body = data.substr(data.find("\r\n\r\n") + 4);
        while (req.body.size() < length) {
            const long n = receive(c, buf, sizeof buf, 2000);
            if (n <= 0) return;
            req.body.append(buf, static_cast<size_t>(n));
        }
        {
            // The request is recorded before the handler runs, and the lock is released first, so
            // stalled requests still appear and requests() never waits on the handler.
            std::lock_guard lock(mutex_);
            requests_.push_back(req);
        }
        HttpResponse res = handler_(req);
        if (res.stall) {
            while (!stop_) {
                if (!wait_readable(c, 20)) continue;
                const long n = platform::receive_some(c, buf, sizeof buf);
                if (n == 0 || (n < 0 && !platform::would_block(platform::last_socket_error()))) return;
            }
            return;
        }
        std::string out = "HTTP/1.1 " + std::to_string(res.status) + " Test\r\n";
        // With no_length the client can find the end of the body only when the connection closes.
        if (!res.no_length) out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
        out += "Connection: close\r\n";
        // Extra headers go in verbatim after the fixed ones, each given its CRLF.
        for (const auto& h : res.headers) out += h + "\r\n";
        out += "\r\n" + res.body;
        const char* p = out.data();
        size_t left = out.size();
        while (left > 0) {
            const long n = platform::send_some(c, p, left);
            // After a would-block result, sending resumes once the socket is writable within 2000
            // ms; a timeout falls through to the return.
            if (n < 0 && platform::would_block(platform::last_socket_error()) &&
                wait_for(c, platform::socket_writable, 2000))
                continue;
            if (n <= 0) return;
            p += n;
            left -= static_cast<size_t>(n);
        }
    }

    Handler handler_;
    platform::Socket fd_ = platform::no_socket;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    // mutable so that the const requests() can lock it.
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    std::thread thread_;
};

}  // namespace tavrel::limits::test
