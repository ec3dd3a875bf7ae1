#pragma once
// Desktop notifications on a Linux session: applications send them as Notify calls to
// org.freedesktop.Notifications on the session D-Bus. A monitor connection (BecomeMonitor)
// sees those calls and the server's replies, and keeps the newest few hundred as the toast
// list the notification mirror reads. Only the application name, the summary and body and
// the icon are kept; no other hint, no actions.
//
// Access is "allowed" while the monitor runs and "denied" when the bus refuses it or it has
// gone; asking for access tries again.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "platform/notifications.hpp"

typedef struct _GVariant GVariant;

namespace tavrel::platform {

inline constexpr size_t kMaxListedToasts = 256;
// Summary and body are cut here (at a character boundary): the island shows one line of each.
inline constexpr size_t kMaxToastText = 4096;
// Icons are made to fit this square.
inline constexpr int kToastIconSize = 64;
// Icon files larger than this are not read.
inline constexpr uintmax_t kMaxIconFileBytes = 8u << 20;
// Ids we give (when the server's reply is not seen) start here, above what servers hand out.
inline constexpr uint32_t kOwnToastIds = 0x8000'0000u;

// What one Notify call carried that we keep. The icon is either ready (from the image-data
// hint, as PNG) or a file path or a theme icon name, read when asked for.
struct NotifyCall {
    std::string app_name;
    uint32_t replaces_id = 0;
    std::string summary;
    std::string body;
    std::optional<std::vector<uint8_t>> icon_png;
    std::string icon_path;
    std::string icon_name;
};

// A notification body as plain text. Desktop servers take a small markup in bodies, so
// applications escape what they send (Chromium-based ones do): the markup's tags (b, i, u, a,
// img, and br as a space) are dropped and its character references decoded; anything else,
// such as a lone "<" or "&", stays as it is.
std::string body_plain_text(std::string_view body);

// Reads the arguments of a Notify call, (susssasa{sv}i); fails for any other signature.
// Malformed hints are ignored; the body is read as plain text.
Result<NotifyCall> read_notify_call(GVariant* arguments);
// The same from the arguments in D-Bus's serialised form (little-endian), as bytes.
Result<NotifyCall> read_notify_bytes(const std::vector<uint8_t>& serialised);

// Raw pixels of the image-data hint, made to fit 64 x 64, as PNG; nothing when the
// description does not fit the bytes.
std::optional<std::vector<uint8_t>> image_data_png(int width, int height, int rowstride, bool has_alpha,
                                                   int bits_per_sample, int channels, const uint8_t* data,
                                                   size_t size);

// An image file made to fit 64 x 64, as PNG; nothing when it is not a readable image.
std::optional<std::vector<uint8_t>> image_file_png(const std::filesystem::path& path);

// Where an icon name is found in the XDG icon folders (the hicolor and Adwaita themes, then
// the pixmaps folder): the 64 px one, else the nearest larger, else a scalable one, else the
// largest smaller one.
std::optional<std::filesystem::path> find_theme_icon(std::string_view name);

// The PNG for a call's icon source, by the order of preference of the notification protocol:
// image data, then a file (a path or a file: URI), then a theme name.
std::optional<std::vector<uint8_t>> notify_icon_png(const NotifyCall& call);

class DbusNotifications final : public NotificationPlatform {
public:
    struct Options {
        size_t max_toasts = kMaxListedToasts;
        // How long a call waits for the server's reply before it is listed with an id of ours.
        std::chrono::milliseconds reply_wait{1000};
        Clock* clock = nullptr;  // the system clock when null
    };

    explicit DbusNotifications(std::string bus_address);
    DbusNotifications(std::string bus_address, Options options);
    ~DbusNotifications() override;

    // The listener, with the monitor started (or refused: then access is denied). Fails only
    // without a bus address.
    Result<std::shared_ptr<NotificationListener>> current() override;

    // The session bus of this process: DBUS_SESSION_BUS_ADDRESS, else the "bus" socket in
    // XDG_RUNTIME_DIR; nothing without either (no bus is ever started for us).
    static std::optional<std::string> session_bus_address();

    class Monitor;

private:
    std::string address_;
    Options options_;
    std::shared_ptr<Monitor> monitor_;
};

}  // namespace tavrel::platform
