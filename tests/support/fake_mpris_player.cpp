/*
 * Runs a fake MPRIS media player on the D-Bus bus at a given address, on its own thread and GLib
 * main context, so tests can drive a client against it. The constructor starts that thread, which
 * connects, registers the introspected interfaces at /org/mpris/MediaPlayer2 and takes the
 * well-known name; only then does the constructor return. Incoming calls are answered from one
 * shared state under one mutex. The test side changes that state through set and seek, which emit
 * PropertiesChanged or Seeked, and reads back the state and a log of the calls made. Destruction
 * quits the loop on the player's own context and joins the thread, and the thread fails any calls
 * it was still holding.
 */
#include "support/fake_mpris_player.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>

namespace tavrel::test {

namespace {

// Only the interfaces declared here are registered, and each property name must match a branch in
// property_locked and the GetAll lists in answer, or reads of it fail.
constexpr const char* kPlayerIntrospection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="PlayPause"/>
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
    <method name="SetPosition">
      <arg name="TrackId" type="o" direction="in"/>
      <arg name="Position" type="x" direction="in"/>
    </method>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Position" type="x" access="read"/>
  </interface>
</node>)";

// Aborts the whole test process. `err` is null when the name stays taken, and then "?" is printed.
[[noreturn]] void fail(const char* what, GError* err) {
    std::fprintf(stderr, "fake player: %s: %s\n", what, err ? err->message : "?");
    std::abort();
}

}  // namespace

// `mutex` guards `state`, `calls` and `held`, which the loop thread touches in answer and the test
// thread touches in set, seek, state and calls. `held` keeps invocations left unanswered while
// `state.hang` is set.
struct FakeMprisPlayer::Impl {
    std::string address;
    std::string bus_name;
    mutable std::mutex mutex;
    FakeMprisState state;
    std::vector<std::string> calls;
    std::vector<GDBusMethodInvocation*> held;

    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    std::thread thread;

    std::mutex ready_mutex;
    std::condition_variable ready_cv;
    bool ready = false;

    // The caller must hold `mutex`. trackid and artUrl are left out when empty; the other keys are
    // always present. With no artists the vector holds only the null terminator, so an empty
    // string array is sent, and -1 tells GLib to count up to that null.
    GVariant* metadata_locked() const {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
        if (!state.track_id.empty())
            g_variant_builder_add(&b, "{sv}", "mpris:trackid", g_variant_new_object_path(state.track_id.c_str()));
        g_variant_builder_add(&b, "{sv}", "xesam:title", g_variant_new_string(state.title.c_str()));
        std::vector<const char*> names;
        for (const auto& a : state.artists) names.push_back(a.c_str());
        names.push_back(nullptr);
        g_variant_builder_add(&b, "{sv}", "xesam:artist", g_variant_new_strv(names.data(), -1));
        g_variant_builder_add(&b, "{sv}", "xesam:album", g_variant_new_string(state.album.c_str()));
        g_variant_builder_add(&b, "{sv}", "mpris:length", g_variant_new_int64(state.length_us));
        if (!state.art_url.empty())
            g_variant_builder_add(&b, "{sv}", "mpris:artUrl", g_variant_new_string(state.art_url.c_str()));
        return g_variant_builder_end(&b);
    }

    // The caller must hold `mutex`. It returns null for a name it does not know, and Get turns
    // that into an UnknownProperty error.
    GVariant* property_locked(const std::string& name) const {
        if (name == "PlaybackStatus") return g_variant_new_string(state.status.c_str());
        if (name == "Metadata") return metadata_locked();
        if (name == "Position") return g_variant_new_int64(state.position_us);
        if (name == "Identity") return g_variant_new_string("Fake player");
        if (name == "DesktopEntry") return g_variant_new_string(state.desktop_entry.c_str());
        return nullptr;
    }

    // A real player's signals: what changed of its play state and track, and where it jumped.
    // Its position as it moves is never signalled.
    void emit_changed(bool status, bool metadata) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
        {
            // The lock is held only while reading the state. The signal is sent after it is
            // released.
            std::lock_guard lock(mutex);
            if (status) g_variant_builder_add(&b, "{sv}", "PlaybackStatus", property_locked("PlaybackStatus"));
            if (metadata) g_variant_builder_add(&b, "{sv}", "Metadata", property_locked("Metadata"));
        }
        g_dbus_connection_emit_signal(connection, nullptr, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
                                      "PropertiesChanged",
                                      g_variant_new("(sa{sv}as)", "org.mpris.MediaPlayer2.Player", &b, nullptr),
                                      nullptr);
    }
    // Carries the new position in microseconds, as Seek and SetPosition leave it.
    void emit_seeked(int64_t us) {
        g_dbus_connection_emit_signal(connection, nullptr, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player",
                                      "Seeked", g_variant_new("(x)", static_cast<gint64>(us)), nullptr);
    }

    // Runs on the loop thread for every method call on every registered interface, Properties
    // included. answer only sets flags; the signals go out here, after answer's lock is released,
    // because emit_changed takes the same non-recursive mutex. The Seeked position is read back
    // through snapshot.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        bool toggled = false, seeked = false;
        answer(self, interface, method, params, invocation, toggled, seeked);
        if (toggled) self->emit_changed(true, false);
        if (seeked) self->emit_seeked(self->snapshot().position_us);
    }

    FakeMprisState snapshot() const {
        std::lock_guard lock(mutex);
        return state;
    }

    // While `hang` is set, every call is kept unanswered and is not logged, property reads
    // included.
    static void answer(Impl* self, const gchar* interface, const gchar* method, GVariant* params,
                       GDBusMethodInvocation* invocation, bool& toggled, bool& seeked) {
        std::lock_guard lock(self->mutex);
        if (self->state.hang) {
            self->held.push_back(invocation);
            return;
        }
        const std::string iface(interface), name(method);
        if (iface == "org.freedesktop.DBus.Properties") {
            const gchar* target = nullptr;
            if (name == "Get") {
                const gchar* prop = nullptr;
                g_variant_get(params, "(&s&s)", &target, &prop);
                GVariant* v = self->property_locked(prop);
                if (!v) {
                    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownProperty",
                                                               prop);
                    return;
                }
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", v));
            } else {
                g_variant_get(params, "(&s)", &target);
                GVariantBuilder b;
                g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
                const bool player = std::string(target) == "org.mpris.MediaPlayer2.Player";
                for (const char* p : player ? std::vector<const char*>{"PlaybackStatus", "Metadata", "Position"}
                                            : std::vector<const char*>{"Identity", "DesktopEntry"})
                    g_variant_builder_add(&b, "{sv}", p, self->property_locked(p));
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &b));
            }
            return;
        }
        if (name == "SetPosition") {
            const gchar* id = nullptr;
            gint64 us = 0;
            g_variant_get(params, "(&ox)", &id, &us);
            self->calls.push_back("SetPosition " + std::string(id) + " " + std::to_string(us));
            self->state.position_us = us;
            seeked = true;
        } else if (name == "Seek") {
            gint64 us = 0;
            g_variant_get(params, "(x)", &us);
            self->calls.push_back("Seek " + std::to_string(us));
            self->state.position_us += us;
            seeked = true;
        } else {
            // Raise, Next and Previous are logged by name only and change no state.
            self->calls.push_back(name);
            if (name == "PlayPause") {
                // Any status other than "Playing" becomes "Playing", so "Stopped" also toggles to
                // "Playing".
                self->state.status = self->state.status == "Playing" ? "Paused" : "Playing";
                toggled = true;
            }
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    void run() {
        // Pushed before the connection is made, so the connection's dispatch and the registered
        // handlers run on this thread's loop.
        g_main_context_push_thread_default(context);
        GError* err = nullptr;
        // Authenticates as a client and, as a message-bus connection, registers with the bus
        // before use.
        auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        connection = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &err);
        if (!connection) fail("connect", err);
        // Without this, closing the connection in quit would end the process.
        g_dbus_connection_set_exit_on_close(connection, FALSE);
        node = g_dbus_node_info_new_for_xml(kPlayerIntrospection, &err);
        if (!node) fail("introspection", err);
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        for (int i = 0; node->interfaces[i]; ++i)
            if (!g_dbus_connection_register_object(connection, "/org/mpris/MediaPlayer2", node->interfaces[i], &vtable,
                                                   this, nullptr, &err))
                fail("register", err);
        // A name its last owner just gave up may not be free yet: the bus sees that in its own time.
        for (int tries = 0;; ++tries) {
            // Flag 4 is DO_NOT_QUEUE, so a taken name gives an immediate non-owner reply rather
            // than a place in the queue. The reply is retried every 10 ms, up to 1000 times, which
            // is about ten seconds.
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", bus_name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
                nullptr, &err);
            if (!reply) fail("own the name", err);
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            g_variant_unref(reply);
            if (result == 1) break;  // the primary owner
            if (tries == 1000) fail("own the name: it stays taken", nullptr);
            g_usleep(10'000);
        }
        {
            // Set under `ready_mutex` and checked by the constructor's wait predicate, so a notify
            // sent before the wait begins is not lost.
            std::lock_guard lock(ready_mutex);
            ready = true;
        }
        ready_cv.notify_all();
        g_main_loop_run(loop);
        {
            // Held calls are failed with "gone" before the connection closes, so a client waiting
            // on a hung player gets an error reply.
            std::lock_guard lock(mutex);
            for (auto* inv : held)
                g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.Failed", "gone");
            held.clear();
        }
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context);
    }
};

// Blocks until the bus name is owned. Any setup failure aborts the process instead of returning.
// The thread keeps a raw Impl pointer, and Impl outlives it because the destructor joins first.
FakeMprisPlayer::FakeMprisPlayer(const std::string& address, const std::string& name, FakeMprisState state)
    : impl_(std::make_unique<Impl>()) {
    impl_->address = address;
    impl_->bus_name = "org.mpris.MediaPlayer2." + name;
    impl_->state = std::move(state);
    impl_->context = g_main_context_new();
    impl_->loop = g_main_loop_new(impl_->context, FALSE);
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
    std::unique_lock lock(impl_->ready_mutex);
    impl_->ready_cv.wait(lock, [&] { return impl_->ready; });
}

FakeMprisPlayer::~FakeMprisPlayer() {
    // The quit is queued on the player's context, since the loop runs on the other thread.
    g_main_context_invoke(
        impl_->context,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        impl_->loop);
    impl_->thread.join();
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->context);
}

// The signals are chosen by comparing the old and new state. A change to position, hang or
// desktop_entry alone emits nothing. Changing only the title sends PropertiesChanged with Metadata
// and without PlaybackStatus.
void FakeMprisPlayer::set(const FakeMprisState& state) {
    bool status = false, metadata = false;
    {
        std::lock_guard lock(impl_->mutex);
        const FakeMprisState& was = impl_->state;
        status = was.status != state.status;
        metadata = was.track_id != state.track_id || was.title != state.title || was.artists != state.artists ||
                   was.album != state.album || was.art_url != state.art_url || was.length_us != state.length_us;
        impl_->state = state;
    }
    if (status || metadata) impl_->emit_changed(status, metadata);
}

// Seeked is always emitted, even when the position is unchanged.
void FakeMprisPlayer::seek(int64_t position_us) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->state.position_us = position_us;
    }
    impl_->emit_seeked(position_us);
}

FakeMprisState FakeMprisPlayer::state() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state;
}

// A copy of the log, in arrival order, as answer appended it.
std::vector<std::string> FakeMprisPlayer::calls() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->calls;
}

void FakeMprisPlayer::quit() {
    // Closing the connection releases the name; the loop runs on until the player is destroyed.
    g_dbus_connection_close_sync(impl_->connection, nullptr, nullptr);
}

}  // namespace tavrel::test
