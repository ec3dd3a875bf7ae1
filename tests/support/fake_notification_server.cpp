/*
 * Runs a notification server on a GLib context and thread of its own. The constructor starts serve
 * on that thread and waits on a promise for whether connecting, registering the object and taking
 * the name all worked, aborting when they did not. serve then runs the loop and answers each call
 * through on_call until the destructor queues a quit into that context, then tears the connection
 * down. The Notify count is atomic because the test thread reads it while the serving thread
 * writes it. send_notify is a separate client that opens a connection of its own for each call.
 */
#include "support/fake_notification_server.hpp"

#include <gio/gio.h>

#include <atomic>
#include <cstdlib>
#include <future>

namespace tavrel::test {

namespace {

// CloseNotification has no out argument, so on_call's default branch answers it with an empty
// reply.
constexpr const char* kServerIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

// The connection authenticates as a client and registers with the bus as a message-bus peer; on
// failure the error is dropped and null is returned, which both callers test.
GDBusConnection* connect(const std::string& address) {
    GError* err = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (err) g_error_free(err);
    return c;
}

}  // namespace

struct FakeNotificationServer::Impl {
    std::string address;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::atomic<int> notified{0};
    uint32_t next_id = 1;

    ~Impl() {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const std::string m(method);
        if (m == "Notify") {
            guint32 replaces = 0;
            g_variant_get_child(parameters, 1, "u", &replaces);
            // A nonzero replaces id is answered as given and does not advance the counter: with
            // next_id at 3, replacing 1 answers 1, and the next new notification still gets 3.
            const uint32_t id = replaces ? replaces : self->next_id++;
            ++self->notified;
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
        } else if (m == "GetCapabilities") {
            const gchar* caps[] = {"body", "icon-static", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else if (m == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "tavrel", "1", "1.2"));
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    void serve(std::promise<bool>& ready) {
        // Pushed before connecting so that the connection and the registered object dispatch into
        // this context, which the loop below runs.
        g_main_context_push_thread_default(context);
        GDBusConnection* c = connect(address);
        bool ok = c != nullptr;
        guint registration = 0;
        GDBusNodeInfo* info = nullptr;
        if (ok) {
            info = g_dbus_node_info_new_for_xml(kServerIntrospection, nullptr);
            // Static, because the vtable must outlive the registration made with it.
            static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
            registration = g_dbus_connection_register_object(c, "/org/freedesktop/Notifications",
                                                             info->interfaces[0], &vtable, this, nullptr, nullptr);
            // Flag 4 asks the bus not to queue the request, so the reply is 1 only if this
            // connection became the owner at once.
            GVariant* reply = g_dbus_connection_call_sync(
                c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            guint32 result = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &result);
                g_variant_unref(reply);
            }
            ok = registration != 0 && result == 1;  // the primary owner
        }
        // Set before the loop runs, so the constructor can return; on failure the loop is skipped
        // and cleanup follows at once.
        ready.set_value(ok);
        if (ok) g_main_loop_run(loop);
        if (c) {
            if (registration) g_dbus_connection_unregister_object(c, registration);
            g_dbus_connection_close_sync(c, nullptr, nullptr);
            g_object_unref(c);
        }
        if (info) g_dbus_node_info_unref(info);
        g_main_context_pop_thread_default(context);
    }
};

FakeNotificationServer::FakeNotificationServer(std::string bus_address) : impl_(std::make_unique<Impl>()) {
    impl_->address = std::move(bus_address);
    std::promise<bool> ready;
    auto started = ready.get_future();
    // `ready` lives on the constructor's stack; capturing it by reference holds only because
    // started.get() waits for set_value before the constructor returns.
    thread_ = std::thread([this, &ready] { impl_->serve(ready); });
    if (!started.get()) std::abort();
}

FakeNotificationServer::~FakeNotificationServer() {
    // The quit is queued into the server's context so that it runs on the serving thread; join
    // then waits for serve to unregister and close.
    g_main_context_invoke(
        impl_->context, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        impl_->loop);
    thread_.join();
}

int FakeNotificationServer::notified() const { return impl_->notified.load(); }

uint32_t send_notify(const std::string& bus_address, const std::string& app, const std::string& summary,
                     const std::string& body, const std::string& app_icon, GVariant* hints, uint32_t replaces_id) {
    GDBusConnection* c = connect(bus_address);
    if (!c) return 0;
    // A missing hints value becomes an empty a{sv}, which the call below consumes like a given
    // one.
    if (!hints) hints = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
    const gchar* no_actions[] = {nullptr};
    // Sends no actions and -1 as the timeout argument; the call itself gives up after 5000 ms. A
    // failed or timed-out call leaves reply null, so the answer stays 0.
    GVariant* reply = g_dbus_connection_call_sync(
        c, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susss^as@a{sv}i)", app.c_str(), replaces_id, app_icon.c_str(), summary.c_str(),
                      body.c_str(), no_actions, hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    guint32 id = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
    return id;
}

}  // namespace tavrel::test
