/*
 * Tests DbusNotifications against a private bus with a fake notification server. Notify calls sent
 * there, by notify-send or by send_notify, appear in the listener as Toasts. The Toasts are kept
 * to a bound, replaced in place by id, and given a 64-pixel PNG logo from image data, an image
 * path or a theme icon, and NotificationMirror then turns them into events. Access follows the
 * bus: denied without one, allowed after a request once it exists, and denied again when it goes.
 * The pure helpers image_data_png, read_notify_bytes, read_notify_call, body_plain_text and
 * find_theme_icon are checked case by case.
 */
#include "platform/linux/dbus_notifications.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <thread>

#include "notifications/notification_mirror.hpp"
#include "support/child_process.hpp"
#include "support/fake_notification_server.hpp"
#include "support/private_bus.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrel::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One pixel, compared field by field through the defaulted ==.
struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

// A PNG file of one colour.
void write_png(const fs::path& path, int w, int h, Rgba colour) {
    fs::create_directories(path.parent_path());
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
    // gdk_pixbuf_fill takes the colour packed as 0xRRGGBBAA, red in the top byte.
    gdk_pixbuf_fill(p, (guint32(colour.r) << 24) | (guint32(colour.g) << 16) | (guint32(colour.b) << 8) | colour.a);
    ASSERT_TRUE(gdk_pixbuf_save(p, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(p);
}

struct Decoded {
    int width = 0, height = 0;
    Rgba first{};
};

// A PNG's size and its first pixel; width 0 when it is not one.
Decoded decode_png(const std::vector<uint8_t>& bytes) {
    // Width stays 0 unless both the write and the close succeed, which is how callers tell a
    // non-PNG apart.
    Decoded d;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader);
        d.width = gdk_pixbuf_get_width(p);
        d.height = gdk_pixbuf_get_height(p);
        const guchar* px = gdk_pixbuf_read_pixels(p);
        const bool alpha = gdk_pixbuf_get_has_alpha(p);
        // A pixbuf without alpha has three bytes per pixel, so the alpha is taken as opaque 255.
        d.first = {px[0], px[1], px[2], static_cast<uint8_t>(alpha ? px[3] : 255)};
    }
    // The pixbuf belongs to the loader, so dropping the loader releases both.
    g_object_unref(loader);
    return d;
}

std::vector<uint8_t> from_data_url(const std::string& url) {
    const std::string prefix = "data:image/png;base64,";
    // Any URL that is not a base64 PNG data URL, or whose base64 is bad, yields an empty vector,
    // which decode_png reports as width 0.
    if (!url.starts_with(prefix)) return {};
    const std::string b64 = url.substr(prefix.size());
    // Base64 decodes to fewer bytes than its text, so b64.size() is always room enough, and n then
    // trims the vector to the decoded count.
    std::vector<uint8_t> out(b64.size());
    size_t n = 0;
    if (sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &n, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return {};
    out.resize(n);
    return out;
}

// Waits for the monitor to list `count` toasts: the copies of the bus's traffic arrive on
// GDBus's own thread, after the sender has had its reply.
std::vector<std::shared_ptr<Toast>> wait_listed(NotificationListener& listener, size_t count) {
    // Polls every 5 ms for up to 10 s and returns the list as it stands at the deadline, so the
    // caller's size check reports the shortfall.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        auto listed = listener.toasts();
        if ((listed && listed->size() >= count) || std::chrono::steady_clock::now() > deadline) return *listed;
        std::this_thread::sleep_for(5ms);
    }
}

// A hints dictionary of one entry, in the a{sv} shape the Notify call's hints argument takes.
GVariant* hints_with(const char* key, GVariant* value) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", key, value);
    return g_variant_builder_end(&b);
}

// The image-data hint holds width, height, rowstride, alpha flag, bits per sample and channels,
// then the pixel bytes.
GVariant* image_data(int w, int h, int rowstride, bool alpha, int bits, int channels, std::vector<uint8_t> px) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, px.data(), px.size(), 1);
    return g_variant_new("(iiibii@ay)", w, h, rowstride, alpha, bits, channels, bytes);
}

// Each test gets its own bus, server and folder. Members are built in declaration order, so the
// bus exists before the server reads its address.
class DbusNotificationsTest : public ::testing::Test {
protected:
    test::PrivateBus bus;
    test::FakeNotificationServer server{bus.address()};
    test::TempDir dir;
};

TEST_F(DbusNotificationsTest, NotifySendReachesTheMirrorWithItsApplicationTextsAndIcon) {
    write_png(dir / "mail.png", 16, 16, {255, 0, 0, 255});
    DbusNotifications platform(bus.address());
    auto listener = platform.current();
    ASSERT_TRUE(listener);
    // With a bus present, access is allowed from the start, without a request.
    EXPECT_EQ((*listener)->access_status().value(), AccessStatus::allowed);

    notifications::NotificationAccess access;
    ManualClock clock;
    std::vector<Json> events;
    std::vector<std::string> lines;
    // Settings lookups find nothing, each event is checked for its name and kept, and diagnostic
    // lines are collected.
    notifications::NotificationMirror mirror(
        *listener, access, [](std::string_view) { return std::optional<SortedJson>(); },
        [&](std::string_view name, const Json& payload) {
            EXPECT_EQ(name, "windows-notification");
            events.push_back(payload);
        },
        clock, [&](std::string_view line) { lines.push_back(std::string(line)); });
    mirror.tick();  // seeds an empty list
    EXPECT_EQ(access.get(), "allowed");

    // The real notify-send runs here, aimed at the private bus through its environment, with -a
    // for the application and -i for the icon file.
    test::ChildProcess send({"/usr/bin/notify-send", "-a", "Mail", "-i", (dir / "mail.png").string(), "Ada Lovelace",
                             "hello from the engine"},
                            {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    ASSERT_EQ(send.wait(20s), 0) << send.drain_stderr();
    // The listener's copy arrives on GDBus's thread, so the mirror is ticked only once the toast
    // is listed.
    ASSERT_EQ(wait_listed(**listener, 1).size(), 1u);
    mirror.tick();

    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["app"], "Mail");
    EXPECT_EQ(events[0]["title"], "Ada Lovelace");
    EXPECT_EQ(events[0]["body"], "hello from the engine");
    // The 16-pixel icon comes back as a data URL of a 64 by 64 PNG of the same red.
    const Decoded icon = decode_png(from_data_url(events[0]["iconUrl"].get<std::string>()));
    EXPECT_EQ(icon.width, 64);
    EXPECT_EQ(icon.height, 64);
    EXPECT_EQ(icon.first, (Rgba{255, 0, 0, 255}));
    // The server's id, from its reply.
    EXPECT_EQ(lines.back(), "notification #Ok(1) parsed=true");
    // The fake server itself still received the one call.
    EXPECT_EQ(server.notified(), 1);
}

TEST_F(DbusNotificationsTest, ABurstBeyondTheBoundKeepsTheNewestAndAReplacementKeepsItsPlace) {
    DbusNotifications platform(bus.address(), {.max_toasts = 5});
    auto listener = *platform.current();
    // Each send must come back with id i, from 1 to 8 in sending order.
    for (int i = 1; i <= 8; ++i) ASSERT_EQ(test::send_notify(bus.address(), "Chat", "n" + std::to_string(i), ""), uint32_t(i));
    auto listed = wait_listed(*listener, 5);
    // Wait for the last one too: the bound drops from the front.
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         listed.back()->id().value() != 8 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(5ms);
        listed = *listener->toasts();
    }
    auto summaries = [](const std::vector<std::shared_ptr<Toast>>& toasts) {
        std::vector<std::string> out;
        for (const auto& t : toasts) out.push_back(std::to_string(t->id().value()) + ":" + t->generic_texts().value()[0].value());
        return out;
    };
    // With eight sent and a bound of five, the three oldest, 1 to 3, are gone.
    EXPECT_EQ(summaries(listed), (std::vector<std::string>{"4:n4", "5:n5", "6:n6", "7:n7", "8:n8"}));

    // The last argument, 6, makes this a replacement of id 6, and the answer is that same id.
    ASSERT_EQ(test::send_notify(bus.address(), "Chat", "n6 again", "", "", nullptr, 6), 6u);
    // Waits until the third entry, id 6, shows the new text.
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         summaries(listed)[2] != "6:n6 again" && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(5ms);
        listed = *listener->toasts();
    }
    // The replacement keeps id 6 in the middle instead of moving it to the newest end.
    EXPECT_EQ(summaries(listed), (std::vector<std::string>{"4:n4", "5:n5", "6:n6 again", "7:n7", "8:n8"}));
}

TEST_F(DbusNotificationsTest, IconsComeFromImageDataFilesOrThemeNamesAndOnlyTheseFieldsAreKept) {
    test::ScopedEnv env;
    // The system's folders stay: image files are told apart by the shared MIME database there.
    env.set("XDG_DATA_HOME", (dir / "data").string()).set("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    // The theme holds the chat icon at 48 and 128 pixels only, so a 64-pixel lookup takes the
    // nearest larger one, the blue one.
    write_png(dir / "data/icons/hicolor/48x48/apps/tavrel-chat.png", 48, 48, {0, 255, 0, 255});
    write_png(dir / "data/icons/hicolor/128x128/apps/tavrel-chat.png", 128, 128, {0, 0, 255, 255});
    // A 40 by 20 file comes out as 64 by 32: the longer side becomes 64 and the ratio is kept.
    write_png(dir / "wide.png", 40, 20, {9, 9, 9, 255});

    DbusNotifications platform(bus.address());
    auto listener = *platform.current();
    // Two pixels, red and blue, with a padded row.
    GVariant* pixels = image_data(2, 1, 12, true, 8, 4, {255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0});
    const std::string file_uri = "file://" + (dir / "wide.png").string();
    struct Case {
        const char* name;
        std::string app_icon;
        GVariant* hints;
        int width, height;
        Rgba first;
    };
    // Each case's name is sent as the application name, which ties the listed toasts back to their
    // case. The 2 by 1 image data comes out as 64 by 32, with its first pixel still red.
    const Case cases[] = {
        {"image data beats the app icon", "tavrel-chat", hints_with("image-data", pixels), 64, 32, {255, 0, 0, 255}},
        {"an image path hint beats the app icon", "tavrel-chat",
         hints_with("image-path", g_variant_new_string(file_uri.c_str())), 64, 32, {9, 9, 9, 255}},
        {"a theme name, the nearest larger size", "tavrel-chat", nullptr, 64, 64, {0, 0, 255, 255}},
        {"a wrongly typed hint is ignored", "", hints_with("image-data", g_variant_new_string("x")), 0, 0, {}},
        {"an unknown name is no icon", "no-such-icon", nullptr, 0, 0, {}},
    };
    // All five are sent before waiting, and the checks below take the listed order to be the
    // sending order.
    for (const auto& c : cases)
        ASSERT_NE(test::send_notify(bus.address(), c.name, "s", "b", c.app_icon, c.hints), 0u) << c.name;
    auto listed = wait_listed(*listener, std::size(cases));
    ASSERT_EQ(listed.size(), std::size(cases));
    for (size_t i = 0; i < listed.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(listed[i]->app_display_name().value(), c.name);
        auto texts = listed[i]->generic_texts().value();
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0].value(), "s");
        EXPECT_EQ(texts[1].value(), "b");
        auto logo = listed[i]->app_logo_64();
        // A logo must exist exactly when the case expects a width.
        ASSERT_EQ(logo.ok(), c.width != 0) << c.name;
        if (!logo) continue;
        EXPECT_EQ(logo->content_type, "image/png");
        const Decoded d = decode_png(logo->bytes);
        EXPECT_EQ(d.width, c.width) << c.name;
        EXPECT_EQ(d.height, c.height) << c.name;
        EXPECT_EQ(d.first, c.first) << c.name;
    }
}

TEST(DbusNotificationsAccess, DeniedWithoutABusARequestRetriesAndALostBusIsDeniedAgain) {
    test::TempDir dir;
    const fs::path socket = dir / "later-bus";
    // The address names a socket that does not exist yet.
    DbusNotifications platform("unix:path=" + socket.string());
    auto listener = platform.current();
    ASSERT_TRUE(listener);
    EXPECT_EQ((*listener)->access_status().value(), AccessStatus::denied);
    (*listener)->request_access();
    // A request while nothing listens at the address leaves access denied.
    EXPECT_EQ((*listener)->access_status().value(), AccessStatus::denied);
    {
        test::PrivateBus bus(socket);
        // The bus appearing is not enough on its own: access turns allowed only after the next
        // request.
        EXPECT_EQ((*listener)->access_status().value(), AccessStatus::denied);
        (*listener)->request_access();
        EXPECT_EQ((*listener)->access_status().value(), AccessStatus::allowed);
    }
    // The bus has gone: the monitor's connection closes on GDBus's thread.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((*listener)->access_status().value() == AccessStatus::allowed && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ((*listener)->access_status().value(), AccessStatus::denied);

    // An empty address gives no listener at all.
    EXPECT_FALSE(DbusNotifications("").current());
}

TEST(DbusNotificationsAddress, TheSessionBusComesFromTheEnvironmentAndNoneIsStarted) {
    test::TempDir dir;
    test::ScopedEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/x").set("XDG_RUNTIME_DIR", dir.path().string());
    // A set variable is taken as it is, without checking that anything listens there.
    EXPECT_EQ(DbusNotifications::session_bus_address(), "unix:path=/x");
    env.unset("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(DbusNotifications::session_bus_address(), std::nullopt);  // no socket there
    test::PrivateBus bus(dir / "bus");
    // With a bus listening at "bus" in the runtime folder, the address is built from that path.
    EXPECT_EQ(DbusNotifications::session_bus_address(), "unix:path=" + (dir / "bus").string());
}

TEST(NotifyReader, MalformedImageDataIsNoIconAndMalformedBytesAreRefusedOrDefaulted) {
    const std::vector<uint8_t> px(64, 200);
    struct Case {
        const char* name;
        int w, h, rowstride;
        bool alpha;
        int bits, channels;
        size_t size;
        bool icon;
    };
    // Worked sizes: 4 by 4 at 4 channels needs 16 bytes a row and 64 in all, so 63 is short. 5 by
    // 4 RGB needs 15 a row and 60 in all. With a 16-byte stride, 3 by 2 needs one full stride plus
    // 12, so 28. A single row needs only its own 16 bytes, whatever the stride.
    const Case cases[] = {
        {"fits", 4, 4, 16, true, 8, 4, 64, true},
        {"rgb without padding", 5, 4, 15, false, 8, 3, 60, true},
        {"the last row may be short of its stride", 3, 2, 16, true, 8, 4, 28, true},
        {"rows longer than the bytes", 4, 4, 16, true, 8, 4, 63, false},
        {"stride below the row", 4, 4, 12, true, 8, 4, 64, false},
        {"sixteen bits", 2, 2, 16, true, 16, 4, 64, false},
        {"channels against alpha", 4, 4, 16, false, 8, 4, 64, false},
        {"no width", 0, 4, 16, true, 8, 4, 64, false},
        {"negative height", 4, -1, 16, true, 8, 4, 64, false},
        {"huge sides", 100000, 1, 400000, true, 8, 4, 64, false},
        {"one row, whatever its stride", 4, 1, 0x7fffffff, true, 8, 4, 16, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(image_data_png(c.w, c.h, c.rowstride, c.alpha, c.bits, c.channels, px.data(), c.size).has_value(),
                  c.icon)
            << c.name;

    // Bytes that are no Notify arguments still read (as defaults) or are refused, never more.
    for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>(7, 0xff),
                                              std::vector<uint8_t>(4096, 0x00), std::vector<uint8_t>(300, 'a')}) {
        // Each input is either refused or read with defaults, and a summary that is read must stay
        // within kMaxToastText.
        auto call = read_notify_bytes(bytes);
        if (call) {
            EXPECT_LE(call->summary.size(), kMaxToastText);
        }
    }
    EXPECT_FALSE(read_notify_call(nullptr));
    // A tuple that is not the Notify argument list is refused.
    GVariant* wrong = g_variant_ref_sink(g_variant_new("(s)", "Notify"));
    EXPECT_FALSE(read_notify_call(wrong));
    g_variant_unref(wrong);

    // Long texts are cut at a character boundary.
    std::string long_text(kMaxToastText - 1, 'a');
    // Each ç takes two bytes, so a cut after kMaxToastText bytes would keep only the first byte of
    // the first ç. The whole character is dropped instead, leaving only the a's.
    long_text += "\u00e7\u00e7";
    const gchar* none[] = {nullptr};
    // The Notify arguments in order are application, replaced id, icon, summary, body, actions,
    // hints and timeout.
    GVariant* args = g_variant_ref_sink(g_variant_new("(susss^as@a{sv}i)", "App", 0u, "", long_text.c_str(), "",
                                                      none, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1));
    auto call = read_notify_call(args);
    g_variant_unref(args);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->summary, std::string(kMaxToastText - 1, 'a'));
}

TEST(NotifyReader, BodiesAreReadAsPlainTextWithTheMarkupDroppedAndOtherTextKept) {
    // Entities, numeric references and the tags b, i, u, a and br count as markup. An img goes
    // with its attributes, and br becomes a space.
    const std::pair<const char*, const char*> cases[] = {
        {"Tom &amp; Jerry &lt;3 &quot;hi&quot; &apos;x&apos;", "Tom & Jerry <3 \"hi\" 'x'"},
        {"it&#39;s &#x1F600; &#X41;", "it's \U0001F600 A"},
        {"<b>bold</b> <I>it</I> <u>u</u> <a href=\"https://x.example/?a=1&amp;b=2\">link</a>", "bold it u link"},
        {"a<br>b<br/>c", "a b c"},
        {"<img src=\"/tmp/x.png\" alt=\"pic\"/>after", "after"},
        // What is no markup stays: a lone "<" or "&", unknown tags and references, bad numbers.
        {"1 < 2 & 3 > 2", "1 < 2 & 3 > 2"},
        {"<script>x</script> <bo>", "<script>x</script> <bo>"},
        {"&copy; &amp &#; &#0; &#xD800; &#1114112; &#x;", "&copy; &amp &#; &#0; &#xD800; &#1114112; &#x;"},
        {"<b unclosed", "<b unclosed"},
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(body_plain_text(in), want) << in;

    // Through the reader: the body is plain, the summary is taken as it is.
    const gchar* none[] = {nullptr};
    GVariant* args =
        g_variant_ref_sink(g_variant_new("(susss^as@a{sv}i)", "Chat", 0u, "", "A &amp; B", "<b>Ann</b>: it&#39;s on",
                                         none, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1));
    auto call = read_notify_call(args);
    g_variant_unref(args);
    ASSERT_TRUE(call);
    // Only the body is read as markup: the summary keeps its entity as sent.
    EXPECT_EQ(call->summary, "A &amp; B");
    EXPECT_EQ(call->body, "Ann: it's on");
}

TEST(ThemeIcons, TheSixtyFourElseTheNearestLargerElseScalableElseTheLargestSmaller) {
    struct Case {
        const char* name;
        std::vector<std::string> files;  // under the data folder
        std::string look_up;
        std::string expected;  // "" for none
    };
    // A "@2" folder counts double, so 32x32@2 holds 64-pixel icons and is the exact match.
    const std::vector<Case> cases = {
        {"exact", {"icons/hicolor/48x48/apps/a.png", "icons/hicolor/64x64/apps/a.png", "icons/hicolor/128x128/apps/a.png"}, "a", "icons/hicolor/64x64/apps/a.png"},
        {"nearest larger", {"icons/hicolor/256x256/apps/a.png", "icons/hicolor/96x96/apps/a.png", "icons/hicolor/32x32/apps/a.png"}, "a", "icons/hicolor/96x96/apps/a.png"},
        {"a doubled folder counts its pixels", {"icons/hicolor/32x32@2/apps/a.png", "icons/hicolor/128x128/apps/a.png"}, "a", "icons/hicolor/32x32@2/apps/a.png"},
        {"scalable beats smaller", {"icons/hicolor/scalable/apps/a.svg", "icons/hicolor/48x48/apps/a.png"}, "a", "icons/hicolor/scalable/apps/a.svg"},
        {"largest smaller", {"icons/hicolor/16x16/apps/a.png", "icons/hicolor/48x48/apps/a.png"}, "a", "icons/hicolor/48x48/apps/a.png"},
        {"context before size", {"icons/Adwaita/legacy/24x24/a.png"}, "a", "icons/Adwaita/legacy/24x24/a.png"},
        {"hicolor before Adwaita", {"icons/Adwaita/64x64/apps/a.png", "icons/hicolor/16x16/apps/a.png"}, "a", "icons/hicolor/16x16/apps/a.png"},
        {"pixmaps last", {"pixmaps/a.xpm"}, "a", "pixmaps/a.xpm"},
        {"no climbing out", {"icons/hicolor/64x64/apps/a.png"}, "../hicolor", ""},
        {"no path", {"icons/hicolor/64x64/apps/a.png"}, "apps/a", ""},
        {"unknown", {}, "a", ""},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        test::ScopedEnv env;
        // HOME and XDG_DATA_DIRS point into the temporary folder, so only the case's own files can
        // be found.
        env.set("XDG_DATA_HOME", (dir / "data").string()).set("XDG_DATA_DIRS", (dir / "none").string()).set("HOME", dir.path().string());
        for (const auto& f : c.files) test::write_text(dir / "data" / f, "x");
        auto found = find_theme_icon(c.look_up);
        // Paths are compared relative to the data folder, with an empty string when nothing was
        // found.
        EXPECT_EQ(found ? found->lexically_relative(dir / "data").string() : "", c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tavrel::platform
