#pragma once
// The floor programs' window (bench/floor): one transparent, undecorated, always-on-top window
// holding one web view, realized hidden and shown a moment later as the island's window is.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace floor_window {

// The page: a black pill; MODE is the body's class, BODY the pill's content, EXTRA more style.
inline const char* const kPage = R"(<!doctype html><html><head><style>
html,body{margin:0;background:transparent;overflow:hidden}
.pill{position:absolute;left:50%;top:8px;transform:translateX(-50%);width:220px;height:36px;border-radius:18px;background:#000}
.bar{position:absolute;left:20px;top:10px;width:4px;height:16px;background:#fff;transform-origin:bottom}
.steps .bar{animation:eq 1s steps(10) infinite}
.smooth .bar{animation:eq 1s linear infinite}
@keyframes eq{0%{transform:scaleY(.2)}50%{transform:scaleY(1)}100%{transform:scaleY(.2)}}
.pill>.eq{position:absolute;right:14px;top:10px}
.eq-bar{background:#fff}
EXTRA</style></head><body class="MODE"><div class="pill">BODY</div></body></html>)";

inline gboolean clear(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    return FALSE;
}

inline gboolean show_later(gpointer window) {
    gtk_widget_show(GTK_WIDGET(window));
    return G_SOURCE_REMOVE;
}

// The window at (320, 0), 640 x 480, loading `page`; it shows 100 ms later.
inline GtkWidget* open(const std::string& page) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
    gtk_widget_set_size_request(window, 640, 480);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(clear), nullptr);
    gtk_window_move(GTK_WINDOW(window), 320, 0);

    GtkWidget* view = webkit_web_view_new();
    GdkRGBA none{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &none);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    gtk_widget_realize(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "about:blank");
    g_timeout_add(100, show_later, window);
    return window;
}

}  // namespace floor_window
