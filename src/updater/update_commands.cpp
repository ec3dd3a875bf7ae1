/*
 * Serves the page's update commands. check_update runs the shared check-and-install cycle only in
 * App mode and turns its outcome into JSON. restart_to_update starts the installed executable
 * before asking the program to end. get_changelog hands back the saved release notes, or an empty
 * array.
 */
#include "updater/update_commands.hpp"

#include "base/utf.hpp"
#include "base/json_parse.hpp"
#include "platform/files.hpp"

namespace tavrel::updater {

Result<Json> check_update(lib::LaunchMode mode, const CycleEnv& env) {
    if (mode != lib::LaunchMode::App) {
        env.emit({"dev", std::nullopt, std::nullopt, std::nullopt});
        return Json(nullptr);
    }
    auto result = check_and_install_update(env);
    if (!result) return Error{result.error()};
    // Both "nothing newer" and "already installed in this run" come back as null rather than as a
    // version.
    if (!*result) return Json(nullptr);
    return Json(**result);
}

Result<Json> restart_to_update(const std::filesystem::path& install_dir, const StartFn& start,
                               const std::function<void()>& exit) {
    const auto exe = install_dir / lib::EXE_FILE;
    // The start result is checked before exit() runs, so a failed start leaves the program running
    // and returns its error.
    if (Status started = start(exe, {std::string(AFTER_UPDATE_ARG)}, install_dir); !started)
        return Error{started.error()};
    exit();
    return Json(nullptr);
}

Json get_changelog(const std::optional<std::filesystem::path>& path) {
    if (!path) return Json::array();
    // Release notes of every version ever would still be far below this.
    constexpr uint64_t changelog_max_bytes = 4 << 20;
    auto text = platform::read_regular_file(*path, changelog_max_bytes);
    // If lossy_utf8 changes the text, the file held invalid UTF-8, and it is treated like an
    // unreadable file.
    if (!text || lossy_utf8(*text) != *text) return Json::array();
    auto value = parse_json_limited<Json>(*text);
    if (!value) return Json::array();
    return std::move(*value);
}

}  // namespace tavrel::updater
