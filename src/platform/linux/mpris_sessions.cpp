/*
 * Follows media players on the D-Bus session bus through MPRIS and offers the one to show as a
 * MediaSession. MprisSessions makes an MprisManager, which owns its own connection and GLib main
 * context. Each current_session poll drains the queued signals, rereads only the players marked in
 * doubt, ranks the known ones with choose_mpris_player and returns an MprisSession holding a copy
 * of that player's state. A session's controls and thumbnail call the player over the shared
 * connection, and album art comes from a local file or an HTTPS fetcher and is typed by its first
 * bytes.
 */
#include "platform/linux/mpris_sessions.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

#include "base/saturate.hpp"
#include "base/http_get.hpp"
#include "platform/files.hpp"

namespace tavrel::platform {

namespace {

// Every MPRIS call and signal subscription uses this one object path.
constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
// MPRIS's id for "no track"; SetPosition is never sent with it.
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// Every synchronous call waits at most this long, including the calls current_session makes while
// holding the manager's mutex.
int timeout_ms() { return static_cast<int>(kMprisCallTimeout.count()); }

// On overflow, clamps to the int64 bound of the true product's sign: a huge length times 10 gives
// INT64_MAX rather than wrapping.
int64_t saturating_mul(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min()
                                                                    : std::numeric_limits<int64_t>::max();
    return r;
}

// a - b can only overflow when b has the opposite sign to the result: a negative b means the true
// result is above the maximum.
int64_t saturating_sub(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? std::numeric_limits<int64_t>::max()
                                                       : std::numeric_limits<int64_t>::min();
    return r;
}

// Owners of GLib references, so no path leaks one.
struct VariantRef {
    // The sole owner of one reference, released when it is replaced or destroyed; moving leaves
    // the source empty.
    GVariant* v = nullptr;
    VariantRef() = default;
    explicit VariantRef(GVariant* value) : v(value) {}
    VariantRef(const VariantRef&) = delete;
    VariantRef& operator=(const VariantRef&) = delete;
    VariantRef(VariantRef&& o) noexcept : v(std::exchange(o.v, nullptr)) {}
    VariantRef& operator=(VariantRef&& o) noexcept {
        if (this != &o) {
            if (v) g_variant_unref(v);
            v = std::exchange(o.v, nullptr);
        }
        return *this;
    }
    ~VariantRef() {
        if (v) g_variant_unref(v);
    }
    explicit operator bool() const { return v != nullptr; }
};

// Takes ownership of err and frees it; a null err or message gives a fixed text.
std::string take_error(GError* err) {
    std::string text = err && err->message ? err->message : "D-Bus call failed";
    if (err) g_error_free(err);
    return text;
}

using ConnectionPtr = std::shared_ptr<GDBusConnection>;

// The deleter closes the connection before dropping the reference, so whichever owner lets go
// last, the manager or a session still held, ends the connection.
ConnectionPtr share(GDBusConnection* connection) {
    return ConnectionPtr(connection, [](GDBusConnection* c) {
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
    });
}

Result<ConnectionPtr> connect(const std::string& given) {
    GError* err = nullptr;
    std::string address = given;
    // An empty address means the session bus, as GLib finds it from the environment.
    if (address.empty()) {
        gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        if (!found) return error(take_error(err));
        address = found;
        g_free(found);
    }
    // Authenticates as a client and, as a message-bus connection, registers with the bus before it
    // returns.
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* connection =
        g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &err);
    if (!connection) return error(take_error(err));
    // The bus going away must not end the process.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return share(connection);
}

Result<VariantRef> call(GDBusConnection* c, const std::string& bus_name, const char* interface,
                        const char* method, GVariant* args, const GVariantType* reply_type) {
    GError* err = nullptr;
    // NO_AUTO_START makes a call to a name with no owner fail instead of asking the bus to start a
    // service for it.
    GVariant* reply = g_dbus_connection_call_sync(c, bus_name.c_str(), kObjectPath, interface, method, args,
                                                  reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms(),
                                                  nullptr, &err);
    if (!reply) return error(take_error(err));
    return VariantRef(reply);
}

// One property of the player, unboxed.
Result<VariantRef> get_property(GDBusConnection* c, const std::string& bus_name, const char* interface,
                                const char* name) {
    // The floating args value is consumed by the call, and the (v) reply is unwrapped below.
    auto reply = call(c, bus_name, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name),
                      G_VARIANT_TYPE("(v)"));
    if (!reply) return Error{reply.error()};
    GVariant* inner = nullptr;
    // "v" yields a new reference to the inner value, which the returned VariantRef then owns.
    g_variant_get(reply->v, "(v)", &inner);
    return VariantRef(inner);
}

std::string string_of(GVariant* v) {
    if (!v) return {};
    // Object paths are accepted too, since mpris:trackid is one; any other type gives an empty
    // string.
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
        return g_variant_get_string(v, nullptr);
    return {};
}

// Players send numbers in whichever integer type they like.
std::optional<int64_t> integer_of(GVariant* v) {
    if (!v) return std::nullopt;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64)) return g_variant_get_int64(v);
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT64))
        return static_cast<int64_t>(std::min<uint64_t>(g_variant_get_uint64(v), std::numeric_limits<int64_t>::max()));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(v);
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(v);
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_DOUBLE)) return saturate_cast<int64_t>(g_variant_get_double(v));
    return std::nullopt;
}

// The track as the Metadata map describes it.
struct Track {
    std::string track_id;
    std::string title;
    std::string artist;
    std::string album;
    std::string art_url;
    // Length in microseconds; 0 when unknown or negative.
    int64_t length_us = 0;
};

Track track_of(GVariant* metadata) {
    Track t;
    // Anything but an a{sv} map gives an empty track.
    if (!metadata || !g_variant_is_of_type(metadata, G_VARIANT_TYPE_VARDICT)) return t;
    GVariantIter it;
    g_variant_iter_init(&it, metadata);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
        // Each value from the iterator is a new reference, released at the end of its turn.
        VariantRef owned(value);
        std::string_view k(key);
        if (k == "mpris:trackid") {
            t.track_id = string_of(value);
        } else if (k == "xesam:title") {
            t.title = string_of(value);
        } else if (k == "xesam:album") {
            t.album = string_of(value);
        } else if (k == "mpris:artUrl") {
            t.art_url = string_of(value);
        } else if (k == "mpris:length") {
            t.length_us = std::max<int64_t>(0, integer_of(value).value_or(0));
        } else if (k == "xesam:artist") {
            // The artist is normally a list, joined with ", ": ["A", "B"] gives "A, B"; a single
            // string is accepted too.
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
                gsize n = 0;
                const gchar** names = g_variant_get_strv(value, &n);
                for (gsize i = 0; i < n; ++i) {
                    if (i) t.artist += ", ";
                    t.artist += names[i];
                }
                g_free(names);
            } else {
                t.artist = string_of(value);
            }
        }
    }
    return t;
}

// What is known of one player: what its last GetAll said, kept up to date by its signals.
// Players never signal their position as it moves: it is the last one read, moved on by the
// rate for the time since while playing, and read again when a signal puts it in doubt.
struct PlayerState {
    std::string status;
    Track track;
    std::string desktop_entry;
    double rate = 1.0;
    int64_t position_us = 0;
    // The monotonic time at which position_us was read.
    std::chrono::steady_clock::duration position_at{};

    int64_t position_now(std::chrono::steady_clock::duration now) const {
        // While playing, the position moves on by rate times the elapsed time: 10 s read at 100 s,
        // rate 1.5, now 104 s gives 16 s. Otherwise the stored value is returned, and the result
        // never goes below 0.
        if (status != "Playing" || now <= position_at) return position_us;
        const double moved_us =
            rate * static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(now - position_at).count());
        return std::max<int64_t>(0, saturate_cast<int64_t>(static_cast<double>(position_us) + moved_us));
    }
};

std::optional<double> rate_of(GVariant* v) {
    // A value that is not a double, or is NaN or infinite, gives none, and the caller then uses
    // 1.0.
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_DOUBLE) && std::isfinite(g_variant_get_double(v)))
        return g_variant_get_double(v);
    return std::nullopt;
}

// Takes the player properties a GetAll or a PropertiesChanged names into `state`; returns
// whether the position is now in doubt and must be read again: the play state changed, the
// track did (a new track starts anywhere), or the rate did.
bool apply_player_properties(PlayerState& state, GVariant* dict) {
    bool in_doubt = false;
    // A typed lookup returns null for a missing key or a value of another type, so a wrong-typed
    // property is ignored.
    VariantRef status(g_variant_lookup_value(dict, "PlaybackStatus", G_VARIANT_TYPE_STRING));
    if (status) {
        std::string text = string_of(status.v);
        // A status equal to the old one doesn't put the position in doubt.
        in_doubt = text != state.status;
        state.status = std::move(text);
    }
    VariantRef metadata(g_variant_lookup_value(dict, "Metadata", G_VARIANT_TYPE_VARDICT));
    if (metadata) {
        state.track = track_of(metadata.v);
        in_doubt = true;
    }
    VariantRef rate(g_variant_lookup_value(dict, "Rate", nullptr));
    if (rate) {
        state.rate = rate_of(rate.v).value_or(1.0);
        in_doubt = true;
    }
    return in_doubt;
}

Result<PlayerState> read_player(GDBusConnection* c, const std::string& bus_name,
                                std::chrono::steady_clock::duration now) {
    auto reply = call(c, bus_name, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kPlayerInterface),
                      G_VARIANT_TYPE("(a{sv})"));
    if (!reply) return Error{reply.error()};
    // get_child_value returns a new reference, released by `owned`.
    GVariant* dict = g_variant_get_child_value(reply->v, 0);
    VariantRef owned(dict);
    PlayerState state;
    apply_player_properties(state, dict);
    int64_t position_us = 0;
    VariantRef position(g_variant_lookup_value(dict, "Position", nullptr));
    // Some players include Position in GetAll, others are asked for it separately; a failure
    // leaves 0 rather than failing the read.
    if (position)
        position_us = integer_of(position.v).value_or(0);
    else if (auto v = get_property(c, bus_name, kPlayerInterface, "Position"))
        position_us = integer_of(v->v).value_or(0);
    state.position_us = std::max<int64_t>(0, position_us);
    state.position_at = now;
    // DesktopEntry belongs to the root interface, outside the player's GetAll; a failure leaves it
    // empty.
    if (auto v = get_property(c, bus_name, kRootInterface, "DesktopEntry")) state.desktop_entry = string_of(v->v);
    return state;
}

PlaybackStatus status_of(const std::string& text) {
    if (text == "Playing") return PlaybackStatus::playing;
    if (text == "Paused") return PlaybackStatus::paused;
    // Any other text, including an empty one, counts as stopped.
    return PlaybackStatus::stopped;
}

// A copy of one player's state taken at poll time: its metadata and status stay as they were, and
// only the position is moved on by the clock. Controls and the thumbnail go to the player live.
class MprisSession final : public MediaSession {
public:
    MprisSession(ConnectionPtr connection, std::string bus_name, PlayerState state, ArtFetchFn fetch, Clock& clock)
        : connection_(std::move(connection)),
          bus_name_(std::move(bus_name)),
          state_(std::move(state)),
          fetch_(std::move(fetch)),
          clock_(clock) {}

    Result<MediaProperties> media_properties() override {
        return MediaProperties{state_.track.title, state_.track.artist, state_.track.album};
    }

    Result<std::string> source_app_id() override { return mpris_source_id(bus_name_, state_.desktop_entry); }

    Result<PlaybackStatus> playback_status() override { return status_of(state_.status); }

    Result<MediaTimeline> timeline() override {
        MediaTimeline t;
        // MPRIS works in microseconds and the timeline in 100 ns ticks, so the values are
        // multiplied by 10: 180,000,000 µs gives 1,800,000,000 ticks.
        t.end_ticks = saturating_mul(state_.track.length_us, int64_t{10});
        t.position_ticks = saturating_mul(state_.position_now(clock_.monotonic()), int64_t{10});
        t.last_updated_filetime = filetime_now(clock_);
        return t;
    }

    Result<std::optional<MediaThumbnail>> thumbnail() override {
        // The art is read afresh rather than from the copied state, so it matches the player's
        // current track.
        auto v = get_property(connection_.get(), bus_name_, kPlayerInterface, "Metadata");
        if (!v) return Error{v.error()};
        const Track track = track_of(v->v);
        // No art URL is success with no thumbnail.
        if (track.art_url.empty()) return std::optional<MediaThumbnail>();
        return load_mpris_art(track.art_url, fetch_);
    }

    Status toggle_play_pause() override { return player_call("PlayPause", nullptr); }
    Status skip_next() override { return player_call("Next", nullptr); }
    Status skip_previous() override { return player_call("Previous", nullptr); }

    Status change_playback_position(int64_t ticks) override {
        // Ticks divided by 10 give microseconds, and a negative target is clamped to 0.
        const int64_t target_us = std::max<int64_t>(0, ticks / 10);
        const std::string& id = state_.track.track_id;
        // SetPosition needs a valid object path other than NoTrack; the check also keeps
        // g_variant_new from being given an invalid "o" value.
        if (!id.empty() && id != kNoTrack && g_variant_is_object_path(id.c_str()))
            return player_call("SetPosition", g_variant_new("(ox)", id.c_str(), static_cast<gint64>(target_us)));
        // Without a track id only a relative seek is possible.
        auto v = get_property(connection_.get(), bus_name_, kPlayerInterface, "Position");
        if (!v) return Error{v.error()};
        const int64_t now_us = integer_of(v->v).value_or(0);
        // Seek takes an offset from the position just read: a target of 30 s with the player at 42
        // s sends -12 s.
        return player_call("Seek", g_variant_new("(x)", static_cast<gint64>(saturating_sub(target_us, now_us))));
    }

private:
    Status player_call(const char* method, GVariant* args) {
        // A null reply type accepts whatever the method returns.
        auto reply = call(connection_.get(), bus_name_, kPlayerInterface, method, args, nullptr);
        if (!reply) return Error{reply.error()};
        return {};
    }

    ConnectionPtr connection_;
    std::string bus_name_;
    PlayerState state_;
    ArtFetchFn fetch_;
    // Held by reference, so the clock must outlive the session.
    Clock& clock_;
};

// The players on the bus, kept by the bus's own signals: NameOwnerChanged says who comes, goes
// or changes hands, PropertiesChanged what a player's state became, Seeked where it jumped. A
// poll takes the signals that arrived since the last one and reads only the players they left
// in doubt (new ones, new owners, a changed play state, a seek, a property said to be stale),
// so with nothing happening it costs no round trip. A player that did not answer is read again
// at the next poll.
class MprisManager final : public MediaSessionManager {
public:
    // The constructor does not connect; the first poll does.
    MprisManager(std::string address, ArtFetchFn fetch, Clock& clock)
        : address_(std::move(address)), fetch_(std::move(fetch)), clock_(clock), context_(g_main_context_new()) {}

    ~MprisManager() override {
        // Unsubscribes and drains before the context is released, so no handler is left pointing
        // at this manager.
        drop_connection();
        g_main_context_unref(context_);
    }

    Result<std::shared_ptr<MediaSession>> current_session() override {
        std::lock_guard lock(mutex_);
        ++poll_;
        // Also reconnects when the bus has closed the connection.
        if (!connection_ || g_dbus_connection_is_closed(connection_.get())) {
            drop_connection();
            // No bus: no session, and the next poll tries again.
            if (!start_following()) return std::shared_ptr<MediaSession>();
        }
        // The signals that arrived since the last poll.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        const auto now = clock_.monotonic();
        for (auto& [name, player] : players_) {
            if (player.need_all) {
                auto state = read_player(connection_.get(), name, now);
                // The player keeps its flags, and one never read stays out of the list below.
                if (!state) continue;
                player.state = std::move(*state);
                player.known = true;
                player.need_all = player.need_position = false;
            } else if (player.need_position) {
                auto v = get_property(connection_.get(), name, kPlayerInterface, "Position");
                if (!v) continue;
                // Only the position is refreshed here; status, track and rate came from the
                // signals.
                player.state.position_us = std::max<int64_t>(0, integer_of(v->v).value_or(0));
                player.state.position_at = now;
                player.need_position = false;
            }
        }

        std::vector<MprisPlayerView> views;
        std::vector<const PlayerState*> states;
        std::map<std::string, std::string> seen;
        for (const auto& [name, player] : players_) {
            // A player that has not answered yet is left out.
            if (!player.known) continue;
            const PlayerState& state = player.state;
            // The signature covers status, track id, title and artist, so a change in any of them
            // moves the player's changed_at_ entry to this poll.
            MprisPlayerView view{name, state.status,
                                 state.status + "\n" + state.track.track_id + "\n" + state.track.title + "\n" +
                                     state.track.artist};
            auto last = signatures_.find(name);
            // A player seen for the first time also counts as changed at this poll.
            if (last == signatures_.end() || last->second != view.signature) changed_at_[name] = poll_;
            seen[name] = view.signature;
            views.push_back(std::move(view));
            states.push_back(&state);
        }
        // Players that left are forgotten, so one that comes back counts as a change.
        signatures_ = std::move(seen);
        std::erase_if(changed_at_, [&](const auto& entry) { return !signatures_.count(entry.first); });

        // The index is into views, and states runs parallel to views.
        auto chosen = choose_mpris_player(views, changed_at_);
        if (!chosen) return std::shared_ptr<MediaSession>();
        // The session copies the state and shares the connection, so it stays usable after a later
        // poll or a reconnect drops the connection from the manager.
        return std::shared_ptr<MediaSession>(std::make_shared<MprisSession>(
            connection_, views[*chosen].bus_name, *states[*chosen], fetch_, clock_));
    }

private:
    struct Player {
        std::string owner;  // the unique name the player's signals come from
        PlayerState state;
        // Set once a GetAll has succeeded; only known players are offered.
        bool known = false;
        // A new player starts out needing a full read.
        bool need_all = true;
        bool need_position = false;
    };

    // Connects, subscribes, then lists the players, so no change falls between the list and the
    // signals. The signals are delivered to this manager's own context, which only a poll runs.
    bool start_following() {
        auto fresh = connect(address_);
        if (!fresh) return false;
        connection_ = std::move(*fresh);
        // Subscribing while context_ is the thread default makes GLib deliver these signals into
        // context_, so they wait there until a poll iterates it.
        g_main_context_push_thread_default(context_);
        GDBusConnection* c = connection_.get();
        subscriptions_ = {
            g_dbus_connection_signal_subscribe(c, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                               "/org/freedesktop/DBus", "org.mpris.MediaPlayer2",
                                               G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, on_owner_changed, this,
                                               nullptr),
            g_dbus_connection_signal_subscribe(c, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                               kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                               on_properties_changed, this, nullptr),
            g_dbus_connection_signal_subscribe(c, nullptr, kPlayerInterface, "Seeked", kObjectPath, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, on_seeked, this, nullptr),
        };
        g_main_context_pop_thread_default(context_);
        // The subscriptions are in place once the bus has answered a call sent after them.
        auto names = list_players();
        if (!names) {
            drop_connection();
            return false;
        }
        for (const auto& name : *names) {
            auto owner = name_owner(name);
            if (!owner) continue;  // gone already
            // Each listed player starts as a fresh Player, so it needs a full read at this poll.
            players_[name].owner = std::move(*owner);
        }
        return true;
    }

    void drop_connection() {
        if (connection_)
            for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(connection_.get(), id);
        subscriptions_.clear();
        // Signals already queued for the old connection are dropped with it.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        connection_.reset();
        // The players are forgotten with the connection; on reconnecting they are listed again,
        // and each needs a full read.
        players_.clear();
    }

    static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* params, gpointer data) {
        auto* self = static_cast<MprisManager*>(data);
        // A malformed signal is ignored.
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) return;
        const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
        g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
        if (!std::string_view(name).starts_with(kMprisPrefix)) return;
        // An empty new owner means the name was released, so the player is forgotten.
        if (!*new_owner) {
            self->players_.erase(name);
            return;
        }
        // A new player, or the name in new hands: nothing of the old one holds.
        Player& player = self->players_[name];
        // The reset clears known, so the player stays hidden until a full read succeeds.
        player = Player{};
        player.owner = new_owner;
    }

    static void on_properties_changed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                      const gchar*, GVariant* params, gpointer data) {
        auto* self = static_cast<MprisManager*>(data);
        if (!sender || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
        const gchar* interface = nullptr;
        GVariant* changed = nullptr;
        GVariantIter* invalidated = nullptr;
        // "@a{sv}" gives a new reference for changed, owned below, while interface points into
        // params.
        g_variant_get(params, "(&s@a{sv}as)", &interface, &changed, &invalidated);
        VariantRef owned(changed);
        // Only whether any names were invalidated matters: any one asks for a full GetAll.
        const bool any_invalidated = g_variant_iter_n_children(invalidated) > 0;
        g_variant_iter_free(invalidated);
        const std::string_view iface(interface);
        // One unique name can own several player names, so each of them is updated.
        for (auto& [name, player] : self->players_) {
            if (player.owner != sender) continue;
            if (iface == kRootInterface) {
                VariantRef entry(g_variant_lookup_value(changed, "DesktopEntry", G_VARIANT_TYPE_STRING));
                // DesktopEntry is the only root property kept.
                if (entry) player.state.desktop_entry = string_of(entry.v);
                if (any_invalidated) player.need_all = true;
            } else if (iface == kPlayerInterface) {
                // A changed status, track or rate puts the position in doubt, and it is read at
                // the next poll.
                if (apply_player_properties(player.state, changed)) player.need_position = true;
                if (any_invalidated) player.need_all = true;
            }
        }
    }

    static void on_seeked(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                          GVariant*, gpointer data) {
        auto* self = static_cast<MprisManager*>(data);
        if (!sender) return;
        for (auto& [name, player] : self->players_)
            if (player.owner == sender) player.need_position = true;
    }

    Result<std::string> name_owner(const std::string& name) {
        GError* err = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetNameOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
            timeout_ms(), nullptr, &err);
        if (!reply) return error(take_error(err));
        VariantRef owned(reply);
        const gchar* owner = nullptr;
        // "&s" borrows the string from the reply, so it is copied before the reply is released.
        g_variant_get(reply, "(&s)", &owner);
        return std::string(owner);
    }

    Result<std::vector<std::string>> list_players() {
        GError* err = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
            nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms(), nullptr, &err);
        if (!reply) return error(take_error(err));
        VariantRef owned(reply);
        std::vector<std::string> names;
        GVariantIter* it = nullptr;
        g_variant_get(reply, "(as)", &it);
        const gchar* name = nullptr;
        while (g_variant_iter_next(it, "&s", &name))
            if (std::string_view(name).starts_with(kMprisPrefix)) names.emplace_back(name);
        g_variant_iter_free(it);
        return names;
    }

    // Guards the manager's state across a poll; signal handlers run only while context_ is
    // iterated, which happens in current_session and drop_connection.
    std::mutex mutex_;
    std::string address_;
    ArtFetchFn fetch_;
    Clock& clock_;
    GMainContext* context_;
    ConnectionPtr connection_;
    std::vector<guint> subscriptions_;
    // By bus name, so the first by name comes first.
    std::map<std::string, Player> players_;
    // Counts polls. changed_at_ maps each present player to the poll at which its signature last
    // changed, and signatures_ holds the last signature.
    uint64_t poll_ = 0;
    std::map<std::string, std::string> signatures_;
    std::map<std::string, uint64_t> changed_at_;
};

bool has_prefix(const std::vector<uint8_t>& b, std::string_view p, size_t at = 0) {
    // The size is checked before memcmp, so a short buffer never matches.
    return b.size() >= at + p.size() && std::memcmp(b.data() + at, p.data(), p.size()) == 0;
}

}  // namespace

std::optional<size_t> choose_mpris_player(const std::vector<MprisPlayerView>& players,
                                          const std::map<std::string, uint64_t>& changed_at) {
    // Playing first, then the latest change, then the bus name.
    auto rank = [&](const MprisPlayerView& p) {
        auto it = changed_at.find(p.bus_name);
        const uint64_t changed = it == changed_at.end() ? 0 : it->second;
        // Tuples compare in order: playing beats not playing, then the later change wins, and
        // players missing from changed_at rank as 0. A paused player changed at poll 9 loses to a
        // playing one changed at poll 3.
        return std::make_tuple(p.status == "Playing", changed);
    };
    std::optional<size_t> best;
    for (size_t i = 0; i < players.size(); ++i) {
        if (!best) {
            best = i;
            continue;
        }
        const auto a = rank(players[i]);
        const auto b = rank(players[*best]);
        // A full tie goes to the smaller bus name.
        if (a > b || (a == b && players[i].bus_name < players[*best].bus_name)) best = i;
    }
    return best;
}

std::string mpris_source_id(const std::string& bus_name, const std::string& desktop_entry) {
    // A non-empty desktop entry wins. Otherwise the bus name without kMprisPrefix is cut at its
    // first dot: a rest of "vlc.instance42" gives "vlc".
    if (!desktop_entry.empty()) return desktop_entry;
    std::string rest = bus_name.starts_with(kMprisPrefix) ? bus_name.substr(kMprisPrefix.size()) : bus_name;
    if (auto dot = rest.find('.'); dot != std::string::npos) rest.resize(dot);
    return rest;
}

std::string sniff_image_type(const std::vector<uint8_t>& b) {
    if (has_prefix(b, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (has_prefix(b, "\xff\xd8\xff")) return "image/jpeg";
    if (has_prefix(b, "GIF87a") || has_prefix(b, "GIF89a")) return "image/gif";
    if (has_prefix(b, "RIFF") && has_prefix(b, "WEBP", 8)) return "image/webp";
    if (has_prefix(b, "BM")) return "image/bmp";
    // Leading bytes that match none of these give an empty content type.
    return "";
}

ArtFetchFn https_art_fetcher() {
    return [](const std::string& url) -> std::optional<std::vector<uint8_t>> {
        HttpOptions options;
        options.connect_timeout = std::chrono::milliseconds(3000);
        options.total_timeout = std::chrono::milliseconds(6000);
        options.max_body = kMaxArtBytes;
        auto outcome = http_get(url, {}, options);
        // Only a 200 reply counts, and connect or total timeouts, or any failure, give no art.
        if (!outcome.reply || outcome.reply->status != 200) return std::nullopt;
        return std::vector<uint8_t>(outcome.reply->body.begin(), outcome.reply->body.end());
    };
}

std::optional<MediaThumbnail> load_mpris_art(const std::string& url, const ArtFetchFn& fetch) {
    std::vector<uint8_t> bytes;
    // A file URI is turned into a path by GLib and read as a regular file within kMaxArtBytes, so
    // a device or folder is refused. An HTTPS URL goes to the fetcher, and any other scheme gives
    // no art.
    if (url.starts_with("file://")) {
        GError* err = nullptr;
        gchar* path = g_filename_from_uri(url.c_str(), nullptr, &err);
        if (!path) {
            g_clear_error(&err);
            return std::nullopt;
        }
        auto text = read_regular_file(path, kMaxArtBytes);
        g_free(path);
        if (!text) return std::nullopt;
        bytes.assign(text->begin(), text->end());
    } else if (url.starts_with("https://")) {
        auto fetched = fetch ? fetch(url) : std::nullopt;
        // The size is checked here too, since any fetcher can be passed in.
        if (!fetched || fetched->size() > kMaxArtBytes) return std::nullopt;
        bytes = std::move(*fetched);
    } else {
        return std::nullopt;
    }
    // Empty content gives no thumbnail.
    if (bytes.empty()) return std::nullopt;
    MediaThumbnail thumb;
    thumb.content_type = sniff_image_type(bytes);
    thumb.bytes = std::move(bytes);
    return thumb;
}

MprisSessions::MprisSessions(std::string address, ArtFetchFn fetch, Clock& clock)
    : address_(std::move(address)), fetch_(std::move(fetch)), clock_(clock) {}

Result<std::shared_ptr<MediaSessionManager>> MprisSessions::request_manager() {
    // Each request makes a new manager, with its own connection and state.
    return std::shared_ptr<MediaSessionManager>(std::make_shared<MprisManager>(address_, fetch_, clock_));
}

bool MprisSessions::session_bus_reachable() {
    // Reachable means a connection to the session bus can be made right now; it is closed again
    // when `connection` goes out of scope.
    auto connection = connect({});
    return connection.ok();
}

}  // namespace tavrel::platform
