// The arguments of a desktop notification's Notify call, as another program on the session bus
// sends them: texts, hints and the raw pixels of an image, read into what the island keeps.
//
// Input: the arguments in D-Bus's serialised form ((susssasa{sv}i), little-endian).

#include <gio/gio.h>

#include <string>
#include <vector>

#include "base/utf.hpp"
#include "fuzz_support.hpp"
#include "platform/linux/dbus_notifications.hpp"

using namespace tavrel;

namespace {

bool same(const platform::NotifyCall& a, const platform::NotifyCall& b) {
    return a.app_name == b.app_name && a.replaces_id == b.replaces_id && a.summary == b.summary && a.body == b.body &&
           a.icon_png == b.icon_png && a.icon_path == b.icon_path && a.icon_name == b.icon_name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    auto call = platform::read_notify_bytes(bytes);
    if (!call) return 0;

    // What is kept is bounded, valid text.
    for (const std::string* text : {&call->app_name, &call->summary, &call->body}) {
        TAVREL_FUZZ_CHECK(text->size() <= platform::kMaxToastText);
        TAVREL_FUZZ_CHECK(lossy_utf8(*text) == *text);
    }
    TAVREL_FUZZ_CHECK(call->icon_path.empty() || call->icon_name.empty());
    TAVREL_FUZZ_CHECK(!call->icon_png || (call->icon_path.empty() && call->icon_name.empty()));
    if (call->icon_png) TAVREL_FUZZ_CHECK(call->icon_png->size() > 8 && (*call->icon_png)[1] == 'P');

    // The arguments in their normal form read the same as the bytes they came from.
    GBytes* input = g_bytes_new(data, size);
    GVariant* raw = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE("(susssasa{sv}i)"), input, FALSE));
    GVariant* normal = g_variant_get_normal_form(raw);
    g_variant_ref_sink(normal);
    const auto* n = static_cast<const uint8_t*>(g_variant_get_data(normal));
    const std::vector<uint8_t> normal_bytes(n, n + g_variant_get_size(normal));
    auto again = platform::read_notify_bytes(normal_bytes);
    TAVREL_FUZZ_CHECK(again && same(*call, *again));
    g_variant_unref(normal);
    g_variant_unref(raw);
    g_bytes_unref(input);
    return 0;
}
