#pragma once
// The update manifest served at the update endpoint ("/latest.json"). Its shape:
//
//   {
//     "version": "0.1.3",                          release version (see version.hpp)
//     "platforms": {
//       "linux-x86_64": {                          one entry per build target
//         "url": "https://.../Tavrel-0.1.3",       the new executable itself
//         "signature": "<base64 of the .minisig file's text>"
//       },
//       "windows-x86_64": { ... }
//     },
//     "changelog": [                               optional; saved as changelog.json
//       {"version": "0.1.3", "date": "2025-03-10", "en": ["..."], "tr": ["..."]}
//     ]
//   }
//
// Other members (a publication date, notes) are allowed and ignored. A manifest without an
// entry for this target, or whose entry lacks a URL or a signature, is an error, never a
// reason to skip the check.

#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace tavrel::updater {

#if defined(_WIN32)
inline constexpr std::string_view PLATFORM_TARGET = "windows-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view PLATFORM_TARGET = "linux-aarch64";
#else
inline constexpr std::string_view PLATFORM_TARGET = "linux-x86_64";
#endif

struct Manifest {
    std::string version;
    std::string url;
    std::string signature;  // the .minisig text, decoded
    Json document;          // the whole manifest
};

// `text` as received; nesting deeper than the JSON limit is refused.
Result<Manifest> parse_manifest(std::string_view text, std::string_view target = PLATFORM_TARGET);

}  // namespace tavrel::updater
