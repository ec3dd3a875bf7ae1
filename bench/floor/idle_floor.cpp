// The floor the island's idle cost is measured against (bench/idle.sh): what GTK 3 and
// WebKitGTK cost with nothing of ours in them. One transparent, undecorated, always-on-top
// window holding one web view with a static page (floor_window.hpp). With an argument it shows
// one equaliser-like bar animated the way the island's are: "steps" (moved 10 times a second)
// or "smooth"; "eq" shows the island's own four equaliser bars, playing, drawn by the style
// sheet given after it (the page's media.css).
//
//   idle_floor [static|steps|smooth|eq STYLESHEET]

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "floor_window.hpp"

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    const char* mode = argc > 1 ? argv[1] : "static";
    std::string page = floor_window::kPage;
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

    floor_window::open(page);
    gtk_main();
}
