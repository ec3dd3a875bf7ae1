#include "shell/gtk/web_window.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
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

    ~Impl() {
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

    std::optional<GdkRectangle> frame_extents() {
        if (frame) return frame;
        GdkWindow* gdk = window ? gtk_widget_get_window(window) : nullptr;
        if (!gdk) return std::nullopt;
        GdkRectangle r{};
        gdk_window_get_frame_extents(gdk, &r);
        frame = r;
        return frame;
    }
};

namespace {

Error window_gone() { return error("the window is gone"); }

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
    if (event == WEBKIT_LOAD_COMMITTED && impl->hooks.loaded) impl->hooks.loaded();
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

gboolean forget_frame(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<WebWindow::Impl*>(data)->frame.reset();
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

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, config.devtools);
    webkit_settings_set_enable_html5_local_storage(settings, TRUE);
    // The timer's chime starts from a timer, not from a click.
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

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
    gtk_window_set_accept_focus(win, config.focusable);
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
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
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
    GdkWindow* gdk = gtk_widget_get_window(impl_->window);
    // A real timestamp, so a window manager's focus-stealing rule sees a fresh request.
    guint32 time = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(impl_->window), time);
    return {};
}

Status WebWindow::set_position(Position physical) {
    if (!impl_->window) return window_gone();
    double s = impl_->scale();
    impl_->frame.reset();
    gtk_window_move(GTK_WINDOW(impl_->window), static_cast<int>(std::floor(physical.x / s)),
                    static_cast<int>(std::floor(physical.y / s)));
    return {};
}

Status WebWindow::set_ignore_cursor_events(bool ignore) {
    if (!impl_->window) return window_gone();
    // An empty input shape lets every pointer event fall through to the window beneath;
    // no shape at all gives the window its whole area back.
    if (ignore) {
        cairo_region_t* none = cairo_region_create();
        gtk_widget_input_shape_combine_region(impl_->window, none);
        cairo_region_destroy(none);
    } else {
        gtk_widget_input_shape_combine_region(impl_->window, nullptr);
    }
    return {};
}

void WebWindow::deliver(std::string_view message) {
    if (!impl_->view) return;
    std::string script = delivery_script(message);
    webkit_web_view_evaluate_javascript(impl_->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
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
    if (!m) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_of(m));
}

}  // namespace tavrel::shell::gtk
