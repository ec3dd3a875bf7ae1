#pragma once
// A loopback HTTP/1.1 server for tests: canned replies from a handler, every request recorded.
// One connection at a time, closed after each reply.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavrel::limits::test {

struct HttpRequest {
    std::string method, path;
    std::vector<std::string> header_lines;  // as received, in order
    std::string body;                       // Content-Length bytes after the header
};

struct HttpResponse {
    int status = 200;
    std::string body;
    std::vector<std::string> headers;
    bool stall = false;  // never answer; hold the connection until the client gives up
    bool no_length = false;  // no Content-Length: the body ends when the connection closes
};

class HttpTestServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    explicit HttpTestServer(Handler handler) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~HttpTestServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    uint16_t port() const { return port_; }
    std::vector<HttpRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    bool wait_readable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }
    void run() {
        while (!stop_) {
            if (!wait_readable(fd_, 20)) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            serve(c);
            ::close(c);
        }
    }
    void serve(int c) {
        std::string data;
        char buf[4096];
        while (data.find("\r\n\r\n") == std::string::npos) {
            if (!wait_readable(c, 2000)) return;
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            data.append(buf, static_cast<size_t>(n));
        }
        HttpRequest req;
        std::string head = data.substr(0, data.find("\r\n\r\n"));
        size_t pos = 0;
        bool first = true;
        while (pos <= head.size()) {
            size_t end = head.find("\r\n", pos);
            if (end == std::string::npos) end = head.size();
            std::string line = head.substr(pos, end - pos);
            if (first) {
                size_t sp = line.find(' ');
                req.method = line.substr(0, sp);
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
            if (lower_name == "content-length") length = std::stoul(line.substr(line.find(':') + 1));
        }
        req.body = data.substr(data.find("\r\n\r\n") + 4);
        while (req.body.size() < length) {
            if (!wait_readable(c, 2000)) return;
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            req.body.append(buf, static_cast<size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(req);
        }
        HttpResponse res = handler_(req);
        if (res.stall) {
            while (!stop_) {
                if (wait_readable(c, 20) && ::recv(c, buf, sizeof buf, 0) <= 0) return;
            }
            return;
        }
        std::string out = "HTTP/1.1 " + std::to_string(res.status) + " Test\r\n";
        if (!res.no_length) out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
        out += "Connection: close\r\n";
        for (const auto& h : res.headers) out += h + "\r\n";
        out += "\r\n" + res.body;
        const char* p = out.data();
        size_t left = out.size();
        while (left > 0) {
            ssize_t n = ::send(c, p, left, MSG_NOSIGNAL);
            if (n <= 0) return;
            p += n;
            left -= static_cast<size_t>(n);
        }
    }

    Handler handler_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    std::thread thread_;
};

}  // namespace tavrel::limits::test
