// The floor the island's idle cost is measured against (bench/idle.sh): what GTK 3 and
// WebKitGTK cost with nothing of ours in them. One transparent, undecorated, always-on-top
// window holding one web view with a static page, realized hidden and shown a moment later as
// the island's window is. With an argument it shows one equaliser-like bar animated the way
// the island's are: "steps" (moved 10 times a second) or "smooth"; "eq" shows the island's own
// four equaliser bars, playing, drawn by the style sheet given after it (the page's media.css).
//
//   idle_floor [static|steps|smooth|eq STYLESHEET]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const char* const kPage = R"(<!doctype html><html><head><style>
html,body{margin:0;background:transparent;overflow:hidden}
.pill{position:absolute;left:50%;top:8px;transform:translateX(-50%);width:220px;height:36px;border-radius:18px;background:#000}
.bar{position:absolute;left:20px;top:10px;width:4px;height:16px;background:#fff;transform-origin:bottom}
.steps .bar{animation:eq 1s steps(10) infinite}
.smooth .bar{animation:eq 1s linear infinite}
@keyframes eq{0%{transform:scaleY(.2)}50%{transform:scaleY(1)}100%{transform:scaleY(.2)}}
.pill>.eq{position:absolute;right:14px;top:10px}
.eq-bar{background:#fff}
EXTRA</style></head><body class="MODE"><div class="pill">BODY</div></body></html>)";

gboolean clear(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    return FALSE;
}

gboolean show_later(gpointer window) {
    gtk_widget_show(GTK_WIDGET(window));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    const char* mode = argc > 1 ? argv[1] : "static";
    std::string page = kPage;
    std::string extra;
    std::string body = R"(<div class="bar"></div>)";
    if (std::strcmp(mode, "eq") == 0 && argc > 2) {
        std::ifstream in(argv[2]);
        std::stringstream css;
        css << in.rdbuf();
        extra = css.str();
        body = R"(<div class="eq playing"><span class="eq-bar eq-bar-0"></span><span class="eq-bar eq-bar-1"></span>)"
               R"(<span class="eq-bar eq-bar-2"></span><span class="eq-bar eq-bar-3"></span></div>)";
    }
    // The style sheet goes in last, so nothing in it is taken for a place holder.
    const bool plain = std::strcmp(mode, "static") == 0 || std::strcmp(mode, "eq") == 0;
    page.replace(page.find("MODE"), 4, plain ? "" : mode);
    page.replace(page.find("BODY"), 4, body);
    page.replace(page.find("EXTRA"), 5, extra);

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
    gtk_main();
}
