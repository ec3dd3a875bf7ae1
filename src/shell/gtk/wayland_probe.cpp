/*
 * Opens a separate Wayland connection, collects the globals the compositor announces and reports
 * whether the layer-shell interface is among them. The registry listener sets a bool passed as its
 * user data, one round trip gathers the announcements, and then the registry and the connection
 * are released.
 */
#include "shell/gtk/wayland_probe.hpp"

#include <wayland-client.h>

#include <cstdlib>
#include <cstring>

namespace tavrel::shell::gtk {

namespace {

// The bool passed as listener data only ever turns true here; other interfaces leave it unchanged.
void on_global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
    if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0) *static_cast<bool*>(data) = true;
}

// Removals are ignored because the probe lives for only one round trip.
void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener{on_global, on_global_remove};

}  // namespace

bool compositor_offers_layer_shell() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    // An unset or empty variable means there is no Wayland session, so no connection is tried.
    if (!name || !*name) return false;
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return false;
    bool offered = false;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &offered);
    // One round trip brings every global the compositor announces.
    if (wl_display_roundtrip(display) < 0) offered = false;
    // The registry is destroyed before the display it was created on is disconnected.
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return offered;
}

}  // namespace tavrel::shell::gtk
