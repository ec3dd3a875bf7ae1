#pragma once
// What the Wayland compositor of the session offers, asked on a connection of our own before
// GTK picks its display backend.

namespace tavrel::shell::gtk {

// True when WAYLAND_DISPLAY names a compositor that answers and offers the wlr layer-shell
// protocol, so the window can be one of its overlay surfaces; false without a Wayland session.
bool compositor_offers_layer_shell();

}  // namespace tavrel::shell::gtk
