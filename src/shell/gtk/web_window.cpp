#include "shell/gtk/web_window.hpp"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <gtk-layer-shell/gtk-layer-shell.h>
#include <webkit2/webkit2.h>
// Xlib names its status type with a macro that would replace ours.
#undef Status

#include <cmath>
#include <cstring>
#include <utility>

#include "base/log.hpp"
#include "shell/web_origin.hpp"

namespace tavrel::shell::gtk {

struct WebWindow::Impl {
    std::string label;
    WindowHooks hooks;
    GtkWidget* window = nullptr;  // null once destroyed
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    gulong destroy_handler = 0;
    // The frame's extents on the screen (logical pixels), as last asked of the X server.
    // Asking costs several X round trips; only a configure, map, unmap or property change of
    // the window can change the answer, and each of those forgets it.
    std::optional<GdkRectangle> frame;
    // The idle pass that finds the frame again after a change and hands it to hooks.placement.
    guint placement_source = 0;
    // The keyboard: taken only on demand (a focus request, or the page asking while one of its
    // text inputs is in use or a view that wants it shows) and given back to the window that
    // had it once nothing wants it any more.
    bool focusable = true;
    bool focus_requested = false;
    bool page_wants_keyboard = false;
    bool holds_keyboard = false;
    unsigned long keyboard_owner = 0;  // the X window that had the keyboard before us
    // Click-through, and the island's rectangle that keeps the pointer meanwhile where the
    // display needs it (through_xwayland).
    bool ignoring = false;
    LogicalRect hit;
    // As an overlay surface of the compositor: where the window was last put (physical
    // pixels; the compositor places it, anchored to the top edge, centred).
    bool layer = false;
    std::optional<Position> layer_position;
    // Through XWayland the compositor gives the pointer to the whole X window whatever its
    // shapes say, so while click-through is on the window shrinks to the island (and a margin
    // for its shadow); the page keeps its full-size view inside, scrolled to the clip.
    // `box` is the full-size window's place (logical pixels), `clip` the part shown of it.
    GtkWidget* layout = nullptr;
    int full_width = 0, full_height = 0;
    std::optional<GdkPoint> box;
    GdkRectangle clip{};

    void apply_input_shape() {
        if (!window) return;
        if (!ignoring) {
            // No shape at all gives the window its whole area back.
            gtk_widget_input_shape_combine_region(window, nullptr);
            return;
        }
        // An empty input shape lets every pointer event fall through to the window beneath.
        cairo_region_t* shape = cairo_region_create();
        if (routes_pointer_by_hit_rect() && hit.w > 0 && hit.h > 0) {
            const double left = std::floor(hit.x), top = std::floor(hit.y);
            cairo_rectangle_int_t r{static_cast<int>(left) - clip.x, static_cast<int>(top) - clip.y,
                                    static_cast<int>(std::ceil(hit.x + hit.w) - left),
                                    static_cast<int>(std::ceil(hit.y + hit.h) - top)};
            cairo_region_union_rectangle(shape, &r);
        }
        gtk_widget_input_shape_combine_region(window, shape);
        cairo_region_destroy(shape);
    }

    // Click-through or the island changed.
    void apply_pointer_routing() {
        apply_clip();
        apply_input_shape();
    }

    ~Impl() {
        if (placement_source) g_source_remove(placement_source);
        if (window) {
            g_signal_handler_disconnect(window, destroy_handler);
            gtk_widget_destroy(window);
        }
        // The view may outlive this for a moment: nothing may reach these hooks any more.
        if (content) {
            g_signal_handlers_disconnect_by_data(content, this);
            g_object_unref(content);
        }
        if (context) g_object_unref(context);
    }

    int scale() const { return window ? gtk_widget_get_scale_factor(window) : 1; }

    // Where the compositor puts the surface before it is moved: centred at the top of the
    // first monitor.
    Position default_layer_position(int width) const {
        GdkMonitor* m = gdk_display_get_n_monitors(gdk_display_get_default()) > 0
                            ? gdk_display_get_monitor(gdk_display_get_default(), 0)
                            : nullptr;
        if (!m) return {};
        GdkRectangle g{};
        gdk_monitor_get_geometry(m, &g);
        const int s = scale();
        return Position{(g.x + (g.width - width) / 2) * s, g.y * s};
    }

    std::optional<GdkRectangle> frame_extents() {
        if (frame) return frame;
        GdkWindow* gdk = window ? gtk_widget_get_window(window) : nullptr;
        if (!gdk) return std::nullopt;
        GdkRectangle r{};
        if (layer) {
            // A Wayland client learns nothing of where it is; it is where it was put.
            r.width = gdk_window_get_width(gdk);
            r.height = gdk_window_get_height(gdk);
            Position at = layer_position.value_or(default_layer_position(r.width));
            r.x = at.x / scale();
            r.y = at.y / scale();
            frame = r;
            return frame;
        }
        gdk_window_get_frame_extents(gdk, &r);
        if (layout) {
            if (!box) box = GdkPoint{r.x - clip.x, r.y - clip.y};
            r = GdkRectangle{box->x, box->y, full_width, full_height};
        }
        frame = r;
        return frame;
    }

    // The part of the full-size window that the X window shows now.
    GdkRectangle wanted_clip() const {
        GdkRectangle all{0, 0, full_width, full_height};
        if (!ignoring || hit.w <= 0 || hit.h <= 0) return all;
        constexpr double margin = 24;  // the island's shadow
        const int left = std::max(0, static_cast<int>(std::floor(hit.x - margin)));
        const int top = std::max(0, static_cast<int>(std::floor(hit.y - margin)));
        const int right = std::min(full_width, static_cast<int>(std::ceil(hit.x + hit.w + margin)));
        const int bottom = std::min(full_height, static_cast<int>(std::ceil(hit.y + hit.h + margin)));
        if (right <= left || bottom <= top) return all;
        return GdkRectangle{left, top, right - left, bottom - top};
    }

    // The layout scrolls its full-size view so that the clip's corner is at the window's.
    // Asked again once the layout has its new size: until then its adjustments still hold the
    // old page size and cut the value.
    void scroll_to_clip() {
        if (!layout) return;
        gtk_adjustment_set_value(gtk_scrollable_get_hadjustment(GTK_SCROLLABLE(layout)), clip.x);
        gtk_adjustment_set_value(gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(layout)), clip.y);
    }

    void apply_clip() {
        if (!layout || !window) return;
        const GdkRectangle next = wanted_clip();
        if (next.x == clip.x && next.y == clip.y && next.width == clip.width && next.height == clip.height) return;
        if (!box) frame_extents();  // the full-size place, before the X window moves
        clip = next;
        frame.reset();
        GtkWindow* win = GTK_WINDOW(window);
        scroll_to_clip();
        gtk_widget_set_size_request(window, clip.width, clip.height);
        gtk_window_resize(win, clip.width, clip.height);
        if (box) gtk_window_move(win, box->x + clip.x, box->y + clip.y);
    }
};


namespace {

Error window_gone() { return error("the window is gone"); }

// The window's own user script tells which element has the page's focus; the page asks for
// the keyboard with a `data-keyboard` attribute on a view that needs it while it shows.
constexpr const char* kKeyboardHandler = "tavrelKeyboard";
constexpr const char* kKeyboardScript =
    "(function(){var h=window.webkit.messageHandlers.tavrelKeyboard,last=false;"
    "var plain=['button','checkbox','radio','range','color','file','submit','reset','image','hidden'];"
    "function wants(){var e=document.activeElement;if(e){if(e.isContentEditable)return true;"
    "if(e.tagName==='TEXTAREA')return true;"
    "if(e.tagName==='INPUT'&&plain.indexOf((e.type||'text').toLowerCase())<0)return true;}"
    "return !!document.querySelector('[data-keyboard]');}"
    "function check(){var w=wants();if(w!==last){last=w;h.postMessage(w);}}"
    "document.addEventListener('focusin',check,true);"
    "document.addEventListener('focusout',function(){setTimeout(check,0);},true);"
    // A focused input that leaves the document takes the focus with it without a focusout.
    "new MutationObserver(check).observe(document,{subtree:true,childList:true,attributes:true,"
    "attributeFilter:['data-keyboard']});})();";

bool is_x11(GdkWindow* gdk) { return gdk && GDK_IS_X11_WINDOW(gdk); }

// The X window holding the keyboard now: the window manager's active window where it keeps
// one, else the X focus itself.
unsigned long current_keyboard_owner(GdkWindow* gdk) {
    Display* x = GDK_WINDOW_XDISPLAY(gdk);
    GdkScreen* screen = gdk_window_get_screen(gdk);
    if (gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"))) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        unsigned long active = 0;
        if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                               XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
            data && type == XA_WINDOW && format == 32 && count == 1)
            active = reinterpret_cast<unsigned long*>(data)[0];
        if (data) XFree(data);
        return active;
    }
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    return focus;
}

// Hands the keyboard to `owner` as a pager would: through the window manager where there is
// one, else straight to the X server.
void give_keyboard_to(GdkWindow* gdk, unsigned long owner) {
    Display* x = GDK_WINDOW_XDISPLAY(gdk);
    GdkDisplay* display = gdk_window_get_display(gdk);
    GdkScreen* screen = gdk_window_get_screen(gdk);
    gdk_x11_display_error_trap_push(display);
    if (owner > PointerRoot &&
        gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"))) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = owner;
        event.xclient.message_type = XInternAtom(x, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // from a pager: the user asked for it
        event.xclient.data.l[1] = static_cast<long>(gdk_x11_get_server_time(gdk));
        XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        XSetInputFocus(x, owner > PointerRoot ? owner : PointerRoot, RevertToPointerRoot, CurrentTime);
    }
    XFlush(x);
    gdk_x11_display_error_trap_pop_ignored(display);
}

// Takes the keyboard or gives it back as the reasons to hold it come and go.
void settle_keyboard(WebWindow::Impl* impl) {
    if (!impl->window) return;
    GdkWindow* gdk = gtk_widget_get_window(impl->window);
    const bool want = impl->focusable && (impl->focus_requested || impl->page_wants_keyboard);
    if (want == impl->holds_keyboard) return;
    impl->holds_keyboard = want;
    GtkWindow* win = GTK_WINDOW(impl->window);
    if (impl->layer) {
        // The compositor gives the keyboard back to the window that had it.
        gtk_layer_set_keyboard_mode(win, want ? GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE
                                              : GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
        return;
    }
    if (want) {
        unsigned long own = is_x11(gdk) ? GDK_WINDOW_XID(gdk) : 0;
        unsigned long owner = is_x11(gdk) ? current_keyboard_owner(gdk) : 0;
        impl->keyboard_owner = owner == own ? 0 : owner;
        gtk_window_set_accept_focus(win, TRUE);
        // A real timestamp, so a window manager's focus-stealing rule sees a fresh request.
        gtk_window_present_with_time(win, is_x11(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME);
        return;
    }
    gtk_window_set_accept_focus(win, FALSE);
    // Only while it is still ours: a user who went elsewhere meanwhile keeps what they chose.
    if (is_x11(gdk) && gtk_window_is_active(win) && impl->keyboard_owner) give_keyboard_to(gdk, impl->keyboard_owner);
    impl->keyboard_owner = 0;
}

void on_keyboard_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* impl = static_cast<WebWindow::Impl*>(data);
    if (!impl->view) return;
    const char* uri = webkit_web_view_get_uri(impl->view);
    if (!uri || !is_asset_uri(uri)) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_boolean(value)) return;
    impl->page_wants_keyboard = jsc_value_to_boolean(value);
    // The page took over what a focus request started: from now on it says when it is done.
    if (impl->page_wants_keyboard) impl->focus_requested = false;
    settle_keyboard(impl);
}

// The user took the keyboard elsewhere: a focus request is over.
gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* impl = static_cast<WebWindow::Impl*>(data);
    impl->focus_requested = false;
    if (!impl->page_wants_keyboard && impl->holds_keyboard) {
        impl->holds_keyboard = false;
        impl->keyboard_owner = 0;
        if (impl->layer)
            gtk_layer_set_keyboard_mode(GTK_WINDOW(impl->window), GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
        else
            gtk_window_set_accept_focus(GTK_WINDOW(impl->window), FALSE);
    }
    return FALSE;
}

void finish_not_found(WebKitURISchemeRequest* request) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<WebWindow::Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!uri || !path || !is_asset_uri(uri) || !impl->hooks.asset) return finish_not_found(request);
    std::optional<Asset> asset = impl->hooks.asset(path);
    if (!asset) return finish_not_found(request);

    gsize size = asset->body.size();
    GBytes* bytes = g_bytes_new(asset->body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    if (!asset->mime.empty()) webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* impl = static_cast<WebWindow::Impl*>(data);
    if (!impl->view || !impl->hooks.message) return;
    // Only the page from our own scheme may invoke. Navigation elsewhere is refused in every
    // frame, so this holds already; asking the view keeps it true whatever it ends up showing.
    const char* uri = webkit_web_view_get_uri(impl->view);
    bool local = uri && is_asset_uri(uri);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    impl->hooks.message(local, text ? std::string_view(text) : std::string_view());
    g_free(text);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri && is_asset_uri(uri)) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            // No other window is ever created; links outside go through the program's commands.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            // Whatever the view cannot show would become a download; nothing is downloaded.
            if (webkit_response_policy_decision_is_mime_type_supported(response)) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        default:
            return FALSE;
    }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<WebWindow::Impl*>(data);
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // What the previous document wanted went with it.
    if (impl->page_wants_keyboard) {
        impl->page_wants_keyboard = false;
        settle_keyboard(impl);
    }
    if (impl->hooks.loaded) impl->hooks.loaded();
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    diag(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "web view: page process exceeded its memory limit"
                                                           : "web view: page process ended");
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* impl = static_cast<WebWindow::Impl*>(data);
    bool keep = impl->hooks.close_requested && impl->hooks.close_requested();
    return keep ? TRUE : FALSE;
}

gboolean publish_placement(gpointer data) {
    auto* impl = static_cast<WebWindow::Impl*>(data);
    impl->placement_source = 0;
    if (!impl->hooks.placement) return G_SOURCE_REMOVE;
    auto frame = impl->frame_extents();
    const int s = impl->scale();
    if (frame) impl->hooks.placement(Position{frame->x * s, frame->y * s}, s);
    return G_SOURCE_REMOVE;
}

// The frame may have moved: asked again at the next look. Other threads ask the main loop
// until it is known again, once the events of this change have been handled.
void frame_changed(WebWindow::Impl* impl) {
    impl->frame.reset();
    if (impl->hooks.placement) {
        impl->hooks.placement(std::nullopt, impl->scale());
        if (!impl->placement_source)
            impl->placement_source = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, publish_placement, impl, nullptr);
    }
}

gboolean on_crossing(GtkWidget*, GdkEventCrossing* event, gpointer data) {
    auto* impl = static_cast<WebWindow::Impl*>(data);
    // Crossings into and out of the window's own children change nothing.
    if (event->detail != GDK_NOTIFY_INFERIOR && impl->hooks.pointer_crossing)
        impl->hooks.pointer_crossing(event->type == GDK_ENTER_NOTIFY);
    return FALSE;
}

gboolean forget_frame(GtkWidget*, GdkEvent*, gpointer data) {
    frame_changed(static_cast<WebWindow::Impl*>(data));
    return FALSE;
}

void on_visibility(GtkWidget* widget, gpointer data) {
    auto* impl = static_cast<WebWindow::Impl*>(data);
    if (impl->hooks.visibility) impl->hooks.visibility(gtk_widget_get_visible(widget));
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* impl = static_cast<WebWindow::Impl*>(data);
    impl->window = nullptr;
    impl->view = nullptr;
    if (impl->hooks.destroyed) impl->hooks.destroyed();
}

// A transparent window paints nothing of its own: clear to fully transparent before the web
// view draws.
gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
}

void set_icon(GtkWindow* window, const Icon& icon) {
    const auto w = static_cast<size_t>(icon.width), h = static_cast<size_t>(icon.height);
    if (w == 0 || h == 0 || icon.rgba.size() != w * h * 4) return;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(w),
                                                  static_cast<int>(h), static_cast<int>(w * 4));
    g_bytes_unref(bytes);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
}

Monitor monitor_of(GdkMonitor* m) {
    GdkRectangle g{};
    gdk_monitor_get_geometry(m, &g);
    int scale = gdk_monitor_get_scale_factor(m);
    if (scale < 1) scale = 1;
    Monitor out;
    // On X11 GDK names a monitor by its RandR output ("HDMI-1", "screen" under Xvfb).
    if (const char* model = gdk_monitor_get_model(m); model && *model) out.name = model;
    out.position = {g.x * scale, g.y * scale};
    out.size = {static_cast<uint32_t>(std::max(0, g.width * scale)),
                static_cast<uint32_t>(std::max(0, g.height * scale))};
    out.scale_factor = scale;
    return out;
}

GdkDisplay* display() { return gdk_display_get_default(); }

}  // namespace

WebWindow::WebWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebWindow::~WebWindow() = default;

Result<std::unique_ptr<WebWindow>> WebWindow::create(const WindowConfig& config, const Icon& icon,
                                                     WindowHooks hooks,
                                                     const std::string& data_dir,
                                                     const std::string& cache_dir) {
    if (!display()) return error("no display");
    auto impl = std::make_unique<Impl>();
    impl->label = config.label;
    impl->hooks = std::move(hooks);
    Impl* self = impl.get();

    // Web data of its own, kept across starts (local storage lives here), unless the window
    // is to keep nothing.
    WebKitWebsiteDataManager* data =
        config.incognito ? webkit_website_data_manager_new_ephemeral()
                         : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                           "base-cache-directory", cache_dir.c_str(), nullptr);
    impl->context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    std::string scheme(kAssetScheme);
    webkit_web_context_register_uri_scheme(impl->context, scheme.c_str(), on_asset_request, self, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
    // Secure, so the page has a secure context (clipboard, local storage that persists), and
    // CORS-enabled, so module scripts load from it.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    impl->content = webkit_user_content_manager_new();
    std::string handler(kMessageHandler);
    g_signal_connect(impl->content, ("script-message-received::" + handler).c_str(),
                     G_CALLBACK(on_script_message), self);
    webkit_user_content_manager_register_script_message_handler(impl->content, handler.c_str());
    WebKitUserScript* script =
        webkit_user_script_new(ipc_user_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(impl->content, script);
    webkit_user_script_unref(script);
    g_signal_connect(impl->content, (std::string("script-message-received::") + kKeyboardHandler).c_str(),
                     G_CALLBACK(on_keyboard_message), self);
    webkit_user_content_manager_register_script_message_handler(impl->content, kKeyboardHandler);
    script = webkit_user_script_new(kKeyboardScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(impl->content, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, config.devtools);
    webkit_settings_set_enable_html5_local_storage(settings, TRUE);
    // The timer's chime starts from a timer, not from a click.
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // A window that shrinks to the island through XWayland (below) shows its view scrolled;
    // the view's accelerated drawing on X11 paints nothing there, its plain drawing does.
    const bool clipped = config.transparent && through_xwayland() && !config.resizable;
    if (clipped) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    impl->window = window;
    GtkWindow* win = GTK_WINDOW(window);
    gtk_window_set_title(win, config.title.c_str());
    const int width = static_cast<int>(std::lround(config.width));
    const int height = static_cast<int>(std::lround(config.height));
    gtk_window_set_default_size(win, width, height);
    // A window that cannot be resized takes its content's size; the content asks for this one.
    gtk_widget_set_size_request(window, width, height);
    gtk_window_set_resizable(win, config.resizable);
    gtk_window_set_decorated(win, config.decorations);
    gtk_window_set_keep_above(win, config.always_on_top);
    if (config.always_on_bottom) gtk_window_set_keep_below(win, TRUE);
    gtk_window_set_skip_taskbar_hint(win, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(win, config.skip_taskbar);
    gtk_window_set_focus_on_map(win, config.focus);
    // A click alone never takes the keyboard: it is taken on demand (settle_keyboard).
    impl->focusable = config.focusable;
    impl->focus_requested = config.focusable && config.focus;
    impl->holds_keyboard = impl->focus_requested;
    gtk_window_set_accept_focus(win, impl->holds_keyboard);
    set_icon(win, icon);
    if (config.x && config.y) gtk_window_move(win, static_cast<int>(*config.x), static_cast<int>(*config.y));
    if (config.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    if (config.transparent) {
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
            gtk_widget_set_visual(window, rgba);
        }
        gtk_widget_set_app_paintable(window, TRUE);
        g_signal_connect(window, "draw", G_CALLBACK(on_draw), nullptr);
    }
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), self);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), self);
    gtk_widget_add_events(window, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    for (const char* crossing : {"enter-notify-event", "leave-notify-event"})
        g_signal_connect(window, crossing, G_CALLBACK(on_crossing), self);
    impl->destroy_handler = g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), self);
    // After GTK's own handlers, so the window's visibility has changed already.
    for (const char* change : {"show", "hide"}) g_signal_connect_after(window, change, G_CALLBACK(on_visibility), self);
    for (const char* change : {"configure-event", "map-event", "unmap-event", "property-notify-event"})
        g_signal_connect(window, change, G_CALLBACK(forget_frame), self);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context,
                                              "user-content-manager", impl->content, "settings",
                                              settings, nullptr));
    g_object_unref(settings);
    impl->view = view;
    if (config.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), self);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), self);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), self);
    // Drops are the shell's: the page does not take them, and a dropped file never replaces it
    // (the navigation rule above would refuse it as well).
    gtk_drag_dest_unset(GTK_WIDGET(view));
    if (clipped) {
        impl->full_width = width;
        impl->full_height = height;
        impl->clip = GdkRectangle{0, 0, width, height};
        impl->layout = gtk_layout_new(nullptr, nullptr);
        gtk_layout_set_size(GTK_LAYOUT(impl->layout), width, height);
        gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
        gtk_layout_put(GTK_LAYOUT(impl->layout), GTK_WIDGET(view), 0, 0);
        gtk_container_add(GTK_CONTAINER(window), impl->layout);
        g_signal_connect_after(impl->layout, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer data) {
                                   static_cast<WebWindow::Impl*>(data)->scroll_to_clip();
                               }), self);
        gtk_widget_show(impl->layout);
    } else {
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    }
    gtk_widget_show(GTK_WIDGET(view));
    if (GDK_IS_WAYLAND_DISPLAY(display()) && gtk_layer_is_supported()) {
        // Above every window, anchored to the top edge (the compositor centres it there),
        // over any panel's reserved space, and without the keyboard until it is needed.
        impl->layer = true;
        gtk_layer_init_for_window(win);
        gtk_layer_set_namespace(win, config.title.c_str());
        gtk_layer_set_layer(win, GTK_LAYER_SHELL_LAYER_OVERLAY);
        gtk_layer_set_anchor(win, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
        gtk_layer_set_exclusive_zone(win, -1);
        gtk_layer_set_keyboard_mode(win, impl->holds_keyboard ? GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE
                                                              : GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    }
    // Realized but not mapped: the X window exists (its input shape and position can be set
    // before it is first shown), and nothing appears until show.
    gtk_widget_realize(window);
    if (GdkWindow* gdk = gtk_widget_get_window(window)) {
        // What a window manager may offer for it: moving always; resizing, minimising and
        // maximising only where the configuration allows.
        int functions = GDK_FUNC_MOVE;
        if (config.closable) functions |= GDK_FUNC_CLOSE;
        if (config.resizable) functions |= GDK_FUNC_RESIZE;
        if (config.minimizable) functions |= GDK_FUNC_MINIMIZE;
        if (config.maximizable) functions |= GDK_FUNC_MAXIMIZE;
        gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
        // GDK leaves a window's X background as None, so from the map until the first paint
        // the X server fills a composited window with whatever it copies from the screen.
        // Transparent pixels instead: the desktop beneath shows until the page has painted.
        if (config.transparent && GDK_IS_X11_WINDOW(gdk) && gdk_window_get_visual(gdk) ==
                                                              gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
            XSetWindowBackground(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), 0);
    }
    webkit_web_view_load_uri(view, asset_uri(config.url).c_str());
    if (config.visible) gtk_widget_show(window);
    return std::unique_ptr<WebWindow>(new WebWindow(std::move(impl)));
}

const std::string& WebWindow::label() const { return impl_->label; }
bool WebWindow::alive() const { return impl_->window != nullptr; }

bool WebWindow::is_visible() const { return impl_->window && gtk_widget_get_visible(impl_->window); }

Result<Position> WebWindow::outer_position() const {
    if (!impl_->window) return window_gone();
    auto frame = impl_->frame_extents();
    if (!frame) return error("the window has no system window");
    int s = impl_->scale();
    return Position{frame->x * s, frame->y * s};
}

Result<Size> WebWindow::outer_size() const {
    if (!impl_->window) return window_gone();
    auto frame = impl_->frame_extents();
    if (!frame) return error("the window has no system window");
    int s = impl_->scale();
    return Size{static_cast<uint32_t>(std::max(0, frame->width * s)),
                static_cast<uint32_t>(std::max(0, frame->height * s))};
}

double WebWindow::scale_factor() const { return impl_->scale(); }

Status WebWindow::show() {
    if (!impl_->window) return window_gone();
    gtk_widget_show(impl_->window);
    return {};
}

Status WebWindow::focus() {
    if (!impl_->window) return window_gone();
    if (!impl_->focusable) return {};
    impl_->focus_requested = true;
    if (impl_->holds_keyboard) {
        // Held already (a text input in use): brought forward all the same.
        GdkWindow* gdk = gtk_widget_get_window(impl_->window);
        gtk_window_present_with_time(GTK_WINDOW(impl_->window),
                                     is_x11(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME);
    }
    settle_keyboard(impl_.get());
    return {};
}

Status WebWindow::set_position(Position physical) {
    if (!impl_->window) return window_gone();
    double s = impl_->scale();
    frame_changed(impl_.get());
    if (impl_->layer) {
        // The compositor centres the surface on the monitor's top edge; what can be chosen is
        // the monitor and the gap above.
        const int x = static_cast<int>(std::floor(physical.x / s)), y = static_cast<int>(std::floor(physical.y / s));
        GdkWindow* gdk = gtk_widget_get_window(impl_->window);
        const int width = gdk ? gdk_window_get_width(gdk) : 0;
        GdkMonitor* m = gdk_display_get_monitor_at_point(display(), x + width / 2, y);
        GdkRectangle g{};
        if (m) gdk_monitor_get_geometry(m, &g);
        GtkWindow* win = GTK_WINDOW(impl_->window);
        if (m) gtk_layer_set_monitor(win, m);
        gtk_layer_set_margin(win, GTK_LAYER_SHELL_EDGE_TOP, std::max(0, y - g.y));
        impl_->layer_position = physical;
        return {};
    }
    if (impl_->layout) {
        impl_->box = GdkPoint{static_cast<int>(std::floor(physical.x / s)), static_cast<int>(std::floor(physical.y / s))};
        gtk_window_move(GTK_WINDOW(impl_->window), impl_->box->x + impl_->clip.x, impl_->box->y + impl_->clip.y);
        return {};
    }
    gtk_window_move(GTK_WINDOW(impl_->window), static_cast<int>(std::floor(physical.x / s)),
                    static_cast<int>(std::floor(physical.y / s)));
    return {};
}

Status WebWindow::set_ignore_cursor_events(bool ignore) {
    if (!impl_->window) return window_gone();
    impl_->ignoring = ignore;
    impl_->apply_pointer_routing();
    return {};
}

void WebWindow::set_hit_rect(LogicalRect rect) {
    if (!routes_pointer_by_hit_rect() || rect == impl_->hit) return;
    impl_->hit = rect;
    if (impl_->ignoring) impl_->apply_pointer_routing();
}

void WebWindow::deliver(std::string_view message) {
    if (!impl_->view) return;
    std::string script = delivery_script(message);
    webkit_web_view_evaluate_javascript(impl_->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

bool layer_surface() {
    // The display is opened once, before the first window; asked from any thread after that.
    static const bool wayland = [] {
        GdkDisplay* d = display();
        return d && GDK_IS_WAYLAND_DISPLAY(d);
    }();
    return wayland;
}

bool routes_pointer_by_hit_rect() { return through_xwayland() || layer_surface(); }

std::optional<CursorPosition> WebWindow::pointer_in_window() const {
    if (!impl_->window) return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(impl_->window);
    GdkSeat* seat = gdk ? gdk_display_get_default_seat(gdk_window_get_display(gdk)) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    double x = 0, y = 0;
    gdk_window_get_device_position_double(gdk, pointer, &x, &y, nullptr);
    return CursorPosition{x, y};
}

bool through_xwayland() {
    static const bool wayland = [] {
        if (layer_surface()) return false;
        const char* display = g_getenv("WAYLAND_DISPLAY");
        const char* session = g_getenv("XDG_SESSION_TYPE");
        return (display && *display) || (session && std::strcmp(session, "wayland") == 0);
    }();
    return wayland;
}

Result<CursorPosition> cursor_position() {
    GdkDisplay* d = display();
    if (!d) return error("no display");
    GdkSeat* seat = gdk_display_get_default_seat(d);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return error("no pointer device");
    double x = 0, y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    GdkWindow* root = gdk_get_default_root_window();
    double s = root ? gdk_window_get_scale_factor(root) : 1;
    return CursorPosition{x * s, y * s};
}

Result<std::vector<Monitor>> monitors() {
    GdkDisplay* d = display();
    if (!d) return error("no display");
    std::vector<Monitor> out;
    int n = gdk_display_get_n_monitors(d);
    for (int i = 0; i < n; ++i) {
        if (GdkMonitor* m = gdk_display_get_monitor(d, i)) out.push_back(monitor_of(m));
    }
    return out;
}

Result<std::optional<Monitor>> primary_monitor() {
    GdkDisplay* d = display();
    if (!d) return error("no display");
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    // Wayland names no primary monitor; its first stands in.
    if (!m && layer_surface() && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    if (!m) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_of(m));
}

}  // namespace tavrel::shell::gtk
