/*
 * Holds a scripted list of audio sessions under one mutex. open_default_render hands out managers
 * that keep the owner alive, and on each listing they copy the current list into fresh session
 * objects. The owner must be held by a shared_ptr, because managers are made with
 * shared_from_this.
 */
#pragma once
// The simulated desktop's audio sessions: programs with a peak level each, set by a test or by
// the headless host's control lines; managers and listings can be made to fail.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_sessions.hpp"

namespace tavrel::platform::sim {

struct SimAudioSession {
    std::optional<std::string> process_file_name;
    std::optional<float> peak;  // nothing: the meter cannot be read
};

class SimAudioSessions final : public AudioSessions, public std::enable_shared_from_this<SimAudioSessions> {
public:
    void set_sessions(std::vector<SimAudioSession> sessions) {
        std::lock_guard lock(mutex_);
        sessions_ = std::move(sessions);
    }
    void fail_managers(bool fail) {
        std::lock_guard lock(mutex_);
        fail_managers_ = fail;
    }
    void fail_listing(bool fail) {
        std::lock_guard lock(mutex_);
        fail_listing_ = fail;
    }
    int managers_made() const {
        std::lock_guard lock(mutex_);
        return managers_made_;
    }

    std::unique_ptr<AudioSessionManager> open_default_render() override {
        std::lock_guard lock(mutex_);
        // A refused manager is not counted in managers_made.
        if (fail_managers_) return nullptr;
        ++managers_made_;
        return std::make_unique<Manager>(shared_from_this());
    }

private:
    class Session final : public AudioSession {
    public:
        // The session takes its own copy, so a set_sessions call after the listing leaves it
        // unchanged.
        explicit Session(SimAudioSession s) : s_(std::move(s)) {}
        std::optional<std::string> process_file_name() override { return s_.process_file_name; }
        std::optional<float> peak() override { return s_.peak; }

    private:
        SimAudioSession s_;
    };
    class Manager final : public AudioSessionManager {
    public:
        explicit Manager(std::shared_ptr<SimAudioSessions> owner) : owner_(std::move(owner)) {}
        std::optional<std::vector<std::shared_ptr<AudioSession>>> sessions() override {
            std::lock_guard lock(owner_->mutex_);
            // A failed listing yields nothing, which a caller can tell apart from an empty list of
            // sessions.
            if (owner_->fail_listing_) return std::nullopt;
            std::vector<std::shared_ptr<AudioSession>> out;
            // Each listing builds new session objects from the list as it stands now.
            for (const auto& s : owner_->sessions_) out.push_back(std::make_shared<Session>(s));
            return out;
        }

    private:
        // Holding the owner keeps its list and mutex alive for as long as the manager exists.
        std::shared_ptr<SimAudioSessions> owner_;
    };

    mutable std::mutex mutex_;
    std::vector<SimAudioSession> sessions_;
    bool fail_managers_ = false;
    bool fail_listing_ = false;
    int managers_made_ = 0;
};

}  // namespace tavrel::platform::sim
