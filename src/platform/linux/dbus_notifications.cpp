/*
 * Turns Notify calls seen on the session D-Bus into a bounded toast list, and converts
 * notification icons into 64-pixel PNGs. Monitor opens its own bus connection, installs
 * monitor_filter, then asks the bus to make that connection a monitor. The filter passes every
 * copied message to a shared Seen. Seen parses Notify calls with read_notify_call and parks each
 * in pending under (sender, serial) until the server's reply or error arrives. It then lists the
 * call under the server's id or one of ours. toasts() first promotes overdue pending calls, then
 * wraps each listed entry in a DbusToast whose icon notify_icon_png resolves on demand; Seen's
 * mutex guards list and map across the GDBus thread and the reader.
 */
#include "platform/linux/dbus_notifications.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "base/utf.hpp"
#include "platform/files.hpp"

namespace tavrel::platform {

namespace {

namespace fs = std::filesystem;

constexpr const char* kNotifyInterface = "org.freedesktop.Notifications";
constexpr const char* kNotifyMember = "Notify";
// Largest width or height accepted, both for raw pixel data in image_data_png and for a decoded
// file header in on_size_prepared.
constexpr int kMaxImageSide = 16384;
// Calls still waiting for their reply; beyond this the oldest is listed at once.
constexpr size_t kMaxPending = 64;
// Timeout for the BecomeMonitor call in start_locked, which blocks its caller while
// connection_mutex_ is held.
constexpr int kBusCallTimeoutMs = 5000;

// Deleter for GObject-derived pointers, so a GPtr drops its reference with g_object_unref when it
// goes out of scope.
template <class T>
struct Unref {
    void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, Unref<T>>;

// Deleter for owned GVariant references; callers hand VariantPtr only sunk or returned-owned
// variants.
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Cuts to at most kMaxToastText bytes, stepping back over UTF-8 continuation bytes (10xxxxxx) so
// no character is split; lossy_utf8 then repairs anything else. Example: if byte 4096 is the
// second byte of a two-byte character, end backs up to 4095 and the kept prefix stops just before
// that character.
std::string cut_text(std::string_view s) {
    if (s.size() > kMaxToastText) {
        size_t end = kMaxToastText;
        while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
        s = s.substr(0, end);
    }
    return lossy_utf8(s);
}

// Encodes through gdk-pixbuf into a g_malloc'd buffer, which is copied into the vector and freed;
// any encoder error gives nothing.
std::optional<std::vector<uint8_t>> png_of(GdkPixbuf* pixbuf) {
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* err = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &err, nullptr)) {
        if (err) g_error_free(err);
        return std::nullopt;
    }
    std::vector<uint8_t> out(reinterpret_cast<uint8_t*>(buffer), reinterpret_cast<uint8_t*>(buffer) + size);
    g_free(buffer);
    return out;
}

// The size that fits `w` x `h` into the icon square, keeping the aspect.
std::pair<int, int> fitted(int w, int h) {
    // Scales the longer side to kToastIconSize, so 200 x 100 gives scale 0.32 and 64 x 32, while
    // 16 x 16 is scaled up to 64 x 64. Each side stays at least 1, so 1000 x 1 gives 64 x 1 rather
    // than 64 x 0.
    const double scale = static_cast<double>(kToastIconSize) / std::max(w, h);
    return {std::max(1, static_cast<int>(std::lround(w * scale))), std::max(1, static_cast<int>(std::lround(h * scale)))};
}

bool is_file_uri(std::string_view s) { return s.starts_with("file://"); }

// A file path from a path or a file: URI; nothing for anything else.
std::optional<fs::path> local_file(const std::string& source) {
    if (source.starts_with("/")) return fs::path(source);
    if (is_file_uri(source)) {
        // A URI that GLib cannot turn into a local file name gives null here, and so no path.
        gchar* name = g_filename_from_uri(source.c_str(), nullptr, nullptr);
        if (!name) return std::nullopt;
        fs::path p(name);
        g_free(name);
        return p;
    }
    return std::nullopt;
}

// Sets the call's icon from a path, URI or name; an empty text sets nothing.
void set_icon_source(NotifyCall& call, std::string source) {
    if (source.empty()) return;
    if (source.starts_with("/") || is_file_uri(source))
        call.icon_path = std::move(source);
    else
        call.icon_name = std::move(source);
}

// Takes the first of the three hint spellings present with exactly the type (iiibiiay); a value of
// another type counts as absent. Only that first match is tried: if image_data_png rejects its
// pixels, later keys are not consulted.
std::optional<std::vector<uint8_t>> image_data_hint(GVariant* hints) {
    for (const char* key : {"image-data", "image_data", "icon_data"}) {
        VariantPtr v(g_variant_lookup_value(hints, key, G_VARIANT_TYPE("(iiibiiay)")));
        if (!v) continue;
        gint32 width = 0, height = 0, rowstride = 0, bits = 0, channels = 0;
        gboolean alpha = FALSE;
        GVariant* pixels_v = nullptr;
        g_variant_get(v.get(), "(iiibii@ay)", &width, &height, &rowstride, &alpha, &bits, &channels, &pixels_v);
        VariantPtr pixels(pixels_v);
        gsize size = 0;
        // With element size 1 the byte count lands in size, which image_data_png checks against
        // the claimed geometry.
        const auto* data = static_cast<const uint8_t*>(g_variant_get_fixed_array(pixels.get(), &size, 1));
        return image_data_png(width, height, rowstride, alpha != FALSE, bits, channels, data, size);
    }
    return std::nullopt;
}

// The tag at the start of `s` ("<b>", "</a>", "<img src='x'/>", ...) when it is one of the
// body markup's: its length and whether it stands for a break; nothing otherwise.
std::optional<std::pair<size_t, bool>> markup_tag(std::string_view s) {
    // Starts after the '<' and skips one '/', so closing tags go through the same name check.
    size_t i = 1;
    if (i < s.size() && s[i] == '/') ++i;
    const size_t name_start = i;
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
    const std::string name = ascii_lower(s.substr(name_start, i - name_start));
    if (name != "b" && name != "i" && name != "u" && name != "a" && name != "img" && name != "br") return std::nullopt;
    // The name must end at '>', '/' or whitespace, so '<a1>' is not taken for '<a>'; '<bold>'
    // already fails the name check. Either stays as text.
    if (i >= s.size() || !(s[i] == '>' || s[i] == '/' || s[i] == ' ' || s[i] == '\t' || s[i] == '\n'))
        return std::nullopt;
    // Attributes up to the first '>' are swallowed, so '<img src="x"/>' counts as one 14-byte tag;
    // an unclosed '<b' stays as text.
    const size_t close = s.find('>', i);
    if (close == std::string_view::npos) return std::nullopt;
    return std::pair<size_t, bool>{close + 1, name == "br"};
}

// The character reference at the start of `s` ("&amp;", "&#39;", "&#x1F600;"): its length and
// what it stands for; nothing when it is none.
std::optional<std::pair<size_t, char32_t>> character_reference(std::string_view s) {
    // Only these five named references are decoded; any other, such as '&nbsp;', stays as text.
    static constexpr std::pair<std::string_view, char32_t> named[] = {
        {"&amp;", U'&'}, {"&lt;", U'<'}, {"&gt;", U'>'}, {"&quot;", U'"'}, {"&apos;", U'\''}};
    for (const auto& [ref, cp] : named)
        if (s.starts_with(ref)) return std::pair<size_t, char32_t>{ref.size(), cp};
    if (s.size() < 4 || s[1] != '#') return std::nullopt;
    const bool hex = s[2] == 'x' || s[2] == 'X';
    size_t i = hex ? 3 : 2;
    const size_t digits_start = i;
    uint32_t value = 0;
    // At most eight digits are read, so value fits in 32 bits (eight hex digits are exactly 32
    // bits). A ninth digit leaves i short of ';', and the reference is rejected.
    while (i < s.size() && i - digits_start < 8) {
        const char c = s[i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) break;
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
        ++i;
    }
    // Examples: '&#39;' gives length 5 and U+0027; '&#x1F600;' gives length 9 and U+1F600; a
    // missing ';' or no digits is rejected.
    if (i == digits_start || i >= s.size() || s[i] != ';') return std::nullopt;
    // Zero, values past U+10FFFF and UTF-16 surrogates are refused, so append_utf8 only ever
    // receives a scalar value.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return std::pair<size_t, char32_t>{i + 1, static_cast<char32_t>(value)};
}

}  // namespace

// Walks the body byte by byte. At '<' or '&' it tries a tag or a reference and, on a match, skips
// its whole length; any other byte is copied unchanged, which keeps multi-byte UTF-8 intact.
// Example: 'a<br>b &amp; c' becomes 'a b & c'.
std::string body_plain_text(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    for (size_t i = 0; i < body.size();) {
        const std::string_view rest = body.substr(i);
        if (rest[0] == '<') {
            if (auto tag = markup_tag(rest)) {
                if (tag->second) out += ' ';
                i += tag->first;
                continue;
            }
        } else if (rest[0] == '&') {
            if (auto ref = character_reference(rest)) {
                append_utf8(out, ref->second);
                i += ref->first;
                continue;
            }
        }
        out += rest[0];
        ++i;
    }
    return out;
}

std::optional<std::vector<uint8_t>> image_data_png(int width, int height, int rowstride, bool has_alpha,
                                                   int bits_per_sample, int channels, const uint8_t* data,
                                                   size_t size) {
    // Only positive sizes up to kMaxImageSide and 8-bit RGB or RGBA are accepted, with a channel
    // count matching has_alpha (3 or 4).
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) return std::nullopt;
    if (bits_per_sample != 8 || channels != (has_alpha ? 4 : 3) || !data) return std::nullopt;
    const int64_t row_bytes = static_cast<int64_t>(width) * channels;
    // Each row needs width*channels bytes, and the last row need not carry padding, so needed is
    // stride*(height-1)+row_bytes. Example: 10 x 2 RGBA with rowstride 48 needs 48 + 40 = 88
    // bytes.
    if (rowstride < row_bytes) return std::nullopt;
    const int64_t needed = static_cast<int64_t>(rowstride) * (height - 1) + row_bytes;
    if (static_cast<int64_t>(size) < needed) return std::nullopt;

    // A copy padded to whole rows, so nothing gdk-pixbuf reads lies outside it. A single row
    // has no stride to keep: the sender's could ask for gigabytes of padding after it.
    const int stride = height == 1 ? static_cast<int>(row_bytes) : rowstride;
    // The zero-filled tail stands in for the last row's padding that the sender need not send.
    // rows is declared before source, so it outlives the pixbuf that borrows it without a destroy
    // function.
    std::vector<uint8_t> rows(static_cast<size_t>(stride) * height, 0);
    std::memcpy(rows.data(), data, static_cast<size_t>(needed));
    GPtr<GdkPixbuf> source(gdk_pixbuf_new_from_data(rows.data(), GDK_COLORSPACE_RGB, has_alpha, 8, width, height,
                                                     stride, nullptr, nullptr));
    if (!source) return std::nullopt;
    // Scales straight to the fitted icon size with bilinear filtering; the scaled pixbuf is a
    // separate copy that PNG encoding reads.
    const auto [w, h] = fitted(width, height);
    GPtr<GdkPixbuf> scaled(gdk_pixbuf_scale_simple(source.get(), w, h, GDK_INTERP_BILINEAR));
    if (!scaled) return std::nullopt;
    return png_of(scaled.get());
}

// The size is known from the header: an image too large is refused before the rest of it is
// given to the decoder, any other is decoded straight to the icon's size.
static void on_size_prepared(GdkPixbufLoader* loader, gint w, gint h, gpointer refused) {
    // refused points at image_file_png's too_large flag; requesting a 1 x 1 size keeps the loader
    // from allocating the full image while the write loop stops.
    if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide) {
        *static_cast<bool*>(refused) = true;
        gdk_pixbuf_loader_set_size(loader, 1, 1);
        return;
    }
    const auto [fw, fh] = fitted(w, h);
    gdk_pixbuf_loader_set_size(loader, fw, fh);
}

std::optional<std::vector<uint8_t>> image_file_png(const fs::path& path) {
    // Read like any other program's file (a FIFO or a device under the name is refused), then
    // decoded from memory, so the decoder never opens the path itself.
    auto bytes = read_regular_file(path, kMaxIconFileBytes);
    if (!bytes || bytes->empty()) return std::nullopt;
    GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    if (!loader) return std::nullopt;
    // too_large is set from the size-prepared handler during a write call and is checked by the
    // loop before the next chunk.
    bool too_large = false;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &too_large);
    GError* err = nullptr;
    bool written = true;
    // Feeding the data in 4 KiB pieces lets the header's size be seen, and a refusal take effect,
    // before most of the file reaches the decoder.
    constexpr size_t chunk = 4096;
    for (size_t at = 0; written && !too_large && at < bytes->size(); at += chunk)
        written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes->data()) + at,
                                          std::min(chunk, bytes->size() - at), &err);
    if (err) g_clear_error(&err);
    // The loader is closed even after a failed or stopped write. Its errors are cleared; only the
    // success flags decide the result.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &err);
    if (err) g_clear_error(&err);
    if (!written || !closed || too_large) return std::nullopt;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
    if (!pixbuf) return std::nullopt;
    return png_of(pixbuf);
}

namespace {

// Data folders in XDG order: the user's first (XDG_DATA_HOME if absolute, else
// $HOME/.local/share), then each absolute entry of XDG_DATA_DIRS, by default /usr/local/share and
// /usr/share. Relative and empty entries are dropped.
std::vector<fs::path> data_dirs() {
    std::vector<fs::path> dirs;
    const char* home = std::getenv("HOME");
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home && *data_home == '/')
        dirs.emplace_back(data_home);
    else if (home && *home == '/')
        dirs.push_back(fs::path(home) / ".local" / "share");
    const char* data_dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = data_dirs && *data_dirs ? data_dirs : "/usr/local/share/:/usr/share/";
    size_t start = 0;
    // start <= size lets the item after the last ':' be read; a trailing ':' yields an empty item,
    // which is skipped.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(start, end - start);
        if (!item.empty() && item.front() == '/') dirs.emplace_back(item);
        start = end + 1;
    }
    return dirs;
}

// Builds the search order. Example with HOME=/home/u and default dirs: /home/u/.local/share/icons,
// /home/u/.icons, /usr/local/share/icons, /usr/share/icons.
std::vector<fs::path> icon_bases() {
    std::vector<fs::path> bases;
    auto dirs = data_dirs();
    if (!dirs.empty()) bases.push_back(dirs.front() / "icons");
    if (const char* home = std::getenv("HOME"); home && *home == '/') bases.push_back(fs::path(home) / ".icons");
    for (size_t i = 1; i < dirs.size(); ++i) bases.push_back(dirs[i] / "icons");
    return bases;
}

// The pixel size a theme folder name stands for: "48x48" is 48, "32x32@2" is 64, "scalable"
// is any; nothing for a context folder ("apps").
std::optional<int> folder_size(const std::string& name, bool& scalable) {
    if (name == "scalable") {
        scalable = true;
        return 0;
    }
    int w = 0, h = 0, scale = 1;
    char extra = 0;
    // The scaled form is tried first. The trailing %c must stay unmatched, so '48x48x' or
    // '48x48@2x' is rejected. Only square sizes up to 4096 with scale 1 to 8 count, so '32x32@2'
    // gives 64.
    if (std::sscanf(name.c_str(), "%dx%d@%d%c", &w, &h, &scale, &extra) == 3 ||
        (std::sscanf(name.c_str(), "%dx%d%c", &w, &h, &extra) == 2)) {
        if (w > 0 && w == h && scale > 0 && scale <= 8 && w <= 4096) return w * scale;
    }
    return std::nullopt;
}

// One icon file found in a sized or scalable folder; size is 0 for scalable ones.
struct Candidate {
    fs::path path;
    int size = 0;
    bool scalable = false;
};

// Better first: the exact size, the nearest larger, scalable, the largest smaller.
bool better(const Candidate& a, const Candidate& b) {
    // rank gives each candidate a pair compared lexicographically. With kToastIconSize 64, the
    // sizes 64, 96, 128, scalable, 48 and 32 rank (0,0), (1,96), (1,128), (2,0), (3,-48) and
    // (3,-32). So 96 beats 128, and 48 beats 32.
    auto rank = [](const Candidate& c) -> std::pair<int, int> {
        if (!c.scalable && c.size == kToastIconSize) return {0, 0};
        if (!c.scalable && c.size > kToastIconSize) return {1, c.size};
        if (c.scalable) return {2, 0};
        return {3, -c.size};
    };
    return rank(a) < rank(b);
}

// Tries .png, then .svg, then .xpm in one folder; filesystem errors count as not found.
std::optional<fs::path> icon_file_in(const fs::path& dir, std::string_view name) {
    for (const char* ext : {".png", ".svg", ".xpm"}) {
        fs::path p = dir / (std::string(name) + ext);
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return p;
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> find_theme_icon(std::string_view name) {
    // A name with a slash or NUL, or equal to '.' or '..', is refused, so it cannot lead out of
    // the theme folders.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return std::nullopt;
    const auto bases = icon_bases();
    // Each theme is searched across every base. A match anywhere in hicolor is returned before
    // Adwaita is looked at, whatever its size.
    for (const char* theme : {"hicolor", "Adwaita"}) {
        std::optional<Candidate> best;
        for (const auto& base : bases) {
            std::error_code ec;
            // Themes lay folders out as size/context or context/size.
            for (fs::directory_iterator a(base / theme, ec), end; !ec && a != end; a.increment(ec)) {
                if (!a->is_directory(ec)) continue;
                bool a_scalable = false;
                // If the first level is a size folder (size/context), its size holds for every
                // subfolder. Otherwise the second level must supply it (context/size). Folders
                // matching neither are skipped.
                auto a_size = folder_size(a->path().filename().string(), a_scalable);
                std::error_code ec2;
                for (fs::directory_iterator b(a->path(), ec2), end2; !ec2 && b != end2; b.increment(ec2)) {
                    if (!b->is_directory(ec2)) continue;
                    bool scalable = a_scalable;
                    auto size = a_size;
                    if (!size) size = folder_size(b->path().filename().string(), scalable);
                    if (!size) continue;
                    auto file = icon_file_in(b->path(), name);
                    if (!file) continue;
                    Candidate c{*file, *size, scalable};
                    // better is strict, so among equal ranks the first one found is kept, and
                    // earlier bases win ties.
                    if (!best || better(c, *best)) best = c;
                }
            }
        }
        if (best) return best->path;
    }
    // The pixmaps folders of the data dirs are tried only when no theme has the name, in data_dirs
    // order.
    for (const auto& dir : data_dirs()) {
        if (auto file = icon_file_in(dir / "pixmaps", name)) return file;
    }
    return std::nullopt;
}

// Resolved on each request. The ready PNG wins. A set icon_path that is not a local file, or that
// fails to decode, gives nothing rather than falling back to a theme name.
std::optional<std::vector<uint8_t>> notify_icon_png(const NotifyCall& call) {
    if (call.icon_png) return call.icon_png;
    if (!call.icon_path.empty()) {
        if (auto file = local_file(call.icon_path)) return image_file_png(*file);
        return std::nullopt;
    }
    if (!call.icon_name.empty()) {
        if (auto file = find_theme_icon(call.icon_name)) return image_file_png(*file);
    }
    return std::nullopt;
}

Result<NotifyCall> read_notify_call(GVariant* arguments) {
    // Checking the type first means the borrowing '&s' conversions below cannot fail. The borrowed
    // strings point into arguments, and cut_text copies them.
    if (!arguments || !g_variant_is_of_type(arguments, G_VARIANT_TYPE("(susssasa{sv}i)")))
        return error("not the arguments of a Notify call");
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    GVariant *actions_v = nullptr, *hints_v = nullptr;
    gint32 timeout = 0;
    g_variant_get(arguments, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions_v, &hints_v,
                  &timeout);
    // The '@' conversions return owned references, released here on return; actions are never
    // read.
    VariantPtr actions(actions_v), hints(hints_v);

    NotifyCall call;
    call.app_name = cut_text(app ? app : "");
    call.replaces_id = replaces;
    call.summary = cut_text(summary ? summary : "");
    // Cut first, so a long body is not read in full; reading markup only ever shortens it.
    call.body = body_plain_text(cut_text(body ? body : ""));
    call.icon_png = image_data_hint(hints.get());
    // Icon precedence: the image data hint, then an image-path hint, then the app_icon argument. A
    // path or name longer than kMaxToastText is treated as empty rather than cut.
    if (!call.icon_png) {
        std::string path;
        for (const char* key : {"image-path", "image_path"}) {
            VariantPtr v(g_variant_lookup_value(hints.get(), key, G_VARIANT_TYPE_STRING));
            if (v) {
                path = g_variant_get_string(v.get(), nullptr);
                break;
            }
        }
        // When the path hint is missing or too long, set_icon_source sets nothing, and the
        // app_icon argument is tried next.
        set_icon_source(call, path.size() <= kMaxToastText ? path : std::string());
        if (call.icon_path.empty() && call.icon_name.empty()) {
            std::string app_icon = icon ? icon : "";
            set_icon_source(call, app_icon.size() <= kMaxToastText ? app_icon : std::string());
        }
    }
    return call;
}

Result<NotifyCall> read_notify_bytes(const std::vector<uint8_t>& serialised) {
    // g_variant_new_from_bytes keeps its own reference to bytes, so the local one is dropped right
    // after; ref_sink makes raw an owned reference.
    GBytes* bytes = g_bytes_new(serialised.data(), serialised.size());
    VariantPtr raw(g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE("(susssasa{sv}i)"), bytes, FALSE)));
    g_bytes_unref(bytes);
    // The normal form is checked throughout; whatever does not hold becomes its default.
    VariantPtr normal(g_variant_ref_sink(g_variant_get_normal_form(raw.get())));
    return read_notify_call(normal.get());
}

// ---------------------------------------------------------------------------------------------

namespace {

// An immutable listed entry. Toasts share it by shared_ptr, so replacing it in Seen never changes
// a toast already handed out.
struct Listed {
    uint32_t id = 0;
    NotifyCall call;
};

// Presents one Listed through the Toast interface. The icon is produced afresh on each app_logo_64
// call, from the stored PNG, file or theme name.
class DbusToast final : public Toast {
public:
    explicit DbusToast(std::shared_ptr<const Listed> listed) : listed_(std::move(listed)) {}
    Result<uint32_t> id() override { return listed_->id; }
    Result<std::string> app_display_name() override { return listed_->call.app_name; }
    // Summary first, then body; either may be empty.
    Result<std::vector<Result<std::string>>> generic_texts() override {
        std::vector<Result<std::string>> texts;
        texts.emplace_back(listed_->call.summary);
        texts.emplace_back(listed_->call.body);
        return texts;
    }
    Result<ImageStream> app_logo_64() override {
        auto png = notify_icon_png(listed_->call);
        if (!png) return error("the notification has no icon");
        return ImageStream{std::move(*png), std::string("image/png")};
    }

private:
    std::shared_ptr<const Listed> listed_;
};

// What the monitor has seen; written on GDBus's thread, read on the mirror's.
struct Seen {
    // at is the monotonic time the call was seen; it orders both overdue and evicted calls.
    struct Pending {
        NotifyCall call;
        std::chrono::steady_clock::duration at;
    };

    std::mutex mutex;
    // Set once by Monitor's constructor, before any message can arrive; never below 1.
    size_t max_toasts;
    std::deque<std::shared_ptr<const Listed>> listed;
    // (caller's unique name, call serial) -> the call, until the server answers.
    std::map<std::pair<std::string, uint32_t>, Pending> pending;
    uint32_t own_ids = 0;
    // Never null after Monitor's constructor, which falls back to the system clock.
    Clock* clock;

    // Sets the top bit and counts in the low 31 bits: 0x80000000, 0x80000001, and so on. After
    // 2^31 ids the count starts over.
    uint32_t next_own_id() { return kOwnToastIds | (own_ids++ & 0x7fff'ffffu); }

    // A toast that comes again under its id (a replacement) keeps its place.
    void list(uint32_t id, NotifyCall call) {
        // The id search is linear over at most max_toasts entries. A new id joins the back, and
        // the oldest entries are dropped from the front until the size fits.
        auto entry = std::make_shared<const Listed>(Listed{id, std::move(call)});
        for (auto& l : listed) {
            if (l->id == id) {
                l = std::move(entry);
                return;
            }
        }
        listed.push_back(std::move(entry));
        while (listed.size() > max_toasts) listed.pop_front();
    }

    // Runs on GDBus's thread for each copied message. The body is parsed before the lock is taken,
    // so decoding never holds up toasts().
    void on_message(GDBusMessage* message) {
        switch (g_dbus_message_get_message_type(message)) {
            case G_DBUS_MESSAGE_TYPE_METHOD_CALL: {
                const char* iface = g_dbus_message_get_interface(message);
                const char* member = g_dbus_message_get_member(message);
                if (!iface || !member || std::strcmp(iface, kNotifyInterface) != 0 ||
                    std::strcmp(member, kNotifyMember) != 0)
                    return;
                auto call = read_notify_call(g_dbus_message_get_body(message));
                if (!call) return;
                std::lock_guard lock(mutex);
                // A call that asks for no reply gets none from the server either, so it is listed
                // at once under an id of ours.
                if (g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) {
                    list(next_own_id(), std::move(*call));
                    return;
                }
                const char* sender = g_dbus_message_get_sender(message);
                // Keyed by the caller's unique name and its serial, the pair the server's reply
                // carries as destination and reply serial. A repeated key overwrites the earlier
                // pending call.
                pending[{sender ? sender : "", g_dbus_message_get_serial(message)}] =
                    Pending{std::move(*call), clock->monotonic()};
                // Past kMaxPending, the call seen earliest is listed under an id of ours instead
                // of waiting any longer.
                if (pending.size() > kMaxPending) {
                    auto oldest = std::min_element(pending.begin(), pending.end(), [](const auto& a, const auto& b) {
                        return a.second.at < b.second.at;
                    });
                    list(next_own_id(), std::move(oldest->second.call));
                    pending.erase(oldest);
                }
                return;
            }
            case G_DBUS_MESSAGE_TYPE_METHOD_RETURN:
            case G_DBUS_MESSAGE_TYPE_ERROR: {
                const char* dest = g_dbus_message_get_destination(message);
                std::lock_guard lock(mutex);
                // Replies matching no pending call are ignored, such as those to calls already
                // promoted or seen before monitoring began.
                auto it = pending.find({dest ? dest : "", g_dbus_message_get_reply_serial(message)});
                if (it == pending.end()) return;
                if (g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN) {
                    GVariant* body = g_dbus_message_get_body(message);
                    guint32 id = 0;
                    // A reply of another shape, or id 0, lists the call under an id of ours. A
                    // server id that is already listed replaces that entry in place.
                    if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(u)")))
                        g_variant_get(body, "(u)", &id);
                    list(id != 0 ? id : next_own_id(), std::move(it->second.call));
                }
                // An error: the server showed nothing.
                pending.erase(it);
                return;
            }
            default:
                return;
        }
    }

    // Calls whose reply did not come in time are listed under an id of ours.
    void promote_overdue(std::chrono::milliseconds wait) {
        // Runs under Seen's mutex, which toasts() takes. Overdue calls are sorted by when they
        // were seen, so new ids and list order follow arrival rather than map order.
        const auto now = clock->monotonic();
        std::vector<std::pair<std::chrono::steady_clock::duration, NotifyCall>> overdue;
        for (auto it = pending.begin(); it != pending.end();) {
            if (now - it->second.at >= wait) {
                overdue.emplace_back(it->second.at, std::move(it->second.call));
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        std::stable_sort(overdue.begin(), overdue.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [at, call] : overdue) list(next_own_id(), std::move(call));
    }
};

// Runs on GDBus's thread for each message on the monitor connection; outgoing messages pass
// untouched.
GDBusMessage* monitor_filter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming) return message;
    // What is addressed to us (the replies of our own calls) goes on; everything else is a
    // copy of other peers' traffic, which a monitor must never answer.
    const char* own = g_dbus_connection_get_unique_name(connection);
    const char* dest = g_dbus_message_get_destination(message);
    // Letting these through lets GDBus deliver replies to our own calls, such as the one to
    // BecomeMonitor.
    if (own && dest && std::strcmp(own, dest) == 0) return message;
    (*static_cast<std::shared_ptr<Seen>*>(data))->on_message(message);
    // The filter owns the incoming message; dropping the reference and returning null stops GDBus
    // from dispatching it further.
    g_object_unref(message);
    return nullptr;
}

// Frees the heap copy of the shared_ptr passed along with the filter, once GDBus drops the filter.
// Seen lives while this copy or the Monitor still holds it.
void drop_seen(gpointer data) { delete static_cast<std::shared_ptr<Seen>*>(data); }

}  // namespace

// Holds at most one monitor connection at a time. connection_mutex_ serialises starting, closing
// and status checks, while toasts() takes only Seen's mutex and so never waits on a blocking
// connect.
class DbusNotifications::Monitor final : public NotificationListener {
public:
    Monitor(std::string address, Options options)
        : address_(std::move(address)), options_(options), seen_(std::make_shared<Seen>()) {
        // A max_toasts of 0 is raised to 1, so the list keeps at least one toast.
        seen_->max_toasts = std::max<size_t>(1, options_.max_toasts);
        seen_->clock = options_.clock ? options_.clock : &SystemClock::instance();
    }
    ~Monitor() override {
        std::lock_guard lock(connection_mutex_);
        close_locked();
    }

    // Allowed only while a connection exists and GDBus has not seen it close, as it does when the
    // bus goes away.
    Result<AccessStatus> access_status() override {
        std::lock_guard lock(connection_mutex_);
        return running_locked() ? AccessStatus::allowed : AccessStatus::denied;
    }

    // Reconnects only when not running. A failure is discarded and shows as denied at the next
    // access_status.
    void request_access() override {
        std::lock_guard lock(connection_mutex_);
        if (running_locked()) return;
        (void)start_locked();
    }

    // Overdue calls are promoted first, so a call whose reply never came appears once reply_wait
    // has passed.
    Result<std::vector<std::shared_ptr<Toast>>> toasts() override {
        std::lock_guard lock(seen_->mutex);
        seen_->promote_overdue(options_.reply_wait);
        std::vector<std::shared_ptr<Toast>> out;
        out.reserve(seen_->listed.size());
        for (const auto& l : seen_->listed) out.push_back(std::make_shared<DbusToast>(l));
        return out;
    }

    Status start() {
        std::lock_guard lock(connection_mutex_);
        return start_locked();
    }

private:
    bool running_locked() const { return connection_ && !g_dbus_connection_is_closed(connection_); }

    // Removing the filter before closing means no further messages from this connection reach
    // Seen.
    void close_locked() {
        if (!connection_) return;
        g_dbus_connection_remove_filter(connection_, filter_id_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        connection_ = nullptr;
    }

    Status start_locked() {
        // Any earlier connection is closed first, so a restart never leaves two connections
        // feeding the same Seen.
        close_locked();
        GError* err = nullptr;
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        if (!connection) {
            std::string text = err ? err->message : "no connection";
            if (err) g_error_free(err);
            return error(text);
        }
        // Otherwise a closed bus connection would end the process; here it only turns access to
        // denied.
        g_dbus_connection_set_exit_on_close(connection, FALSE);
        // The filter is in place before the bus starts copying, so nothing slips past it.
        const guint filter = g_dbus_connection_add_filter(connection, monitor_filter,
                                                          new std::shared_ptr<Seen>(seen_), drop_seen);
        // Match rules for BecomeMonitor: Notify calls from any sender, plus returns and errors
        // sent by the notification server's name. The array is null-terminated for '^as'.
        const gchar* rules[] = {
            "type='method_call',interface='org.freedesktop.Notifications',member='Notify'",
            "type='method_return',sender='org.freedesktop.Notifications'",
            "type='error',sender='org.freedesktop.Notifications'",
            nullptr,
        };
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
            "BecomeMonitor", g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs,
            nullptr, &err);
        // On refusal the filter and connection are torn down here, because connection_ does not
        // yet hold them.
        if (!reply) {
            std::string text = err ? err->message : "the bus refused a monitor";
            if (err) g_error_free(err);
            g_dbus_connection_remove_filter(connection, filter);
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
            return error(text);
        }
        g_variant_unref(reply);
        connection_ = connection;
        filter_id_ = filter;
        return {};
    }

    std::string address_;
    Options options_;
    std::shared_ptr<Seen> seen_;
    std::mutex connection_mutex_;
    GDBusConnection* connection_ = nullptr;
    guint filter_id_ = 0;
};

// Delegates with default Options: 256 toasts, a 1000 ms reply wait and the system clock.
DbusNotifications::DbusNotifications(std::string bus_address) : DbusNotifications(std::move(bus_address), Options{}) {}

DbusNotifications::DbusNotifications(std::string bus_address, Options options)
    : address_(std::move(bus_address)), options_(options) {}

DbusNotifications::~DbusNotifications() = default;

// Only the first call creates and starts the monitor; later calls return the same one, whatever
// its state.
Result<std::shared_ptr<NotificationListener>> DbusNotifications::current() {
    if (address_.empty()) return error("no session bus");
    if (!monitor_) {
        monitor_ = std::make_shared<Monitor>(address_, options_);
        // A refusal is not the end: access reads "denied" and a request tries again.
        (void)monitor_->start();
    }
    return std::shared_ptr<NotificationListener>(monitor_);
}

std::optional<std::string> DbusNotifications::session_bus_address() {
    // A non-empty DBUS_SESSION_BUS_ADDRESS is returned as given, without checking it.
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return std::string(a);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        const fs::path bus = fs::path(runtime) / "bus";
        struct stat st {};
        // The socket must exist. Its path is escaped so characters special in D-Bus addresses
        // survive, and the result is 'unix:path=' followed by that escaped path.
        if (::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            gchar* escaped = g_dbus_address_escape_value(bus.c_str());
            std::string address = std::string("unix:path=") + escaped;
            g_free(escaped);
            return address;
        }
    }
    return std::nullopt;
}

}  // namespace tavrel::platform
