/*
 * Parses and orders version strings. parse_version first checks and cuts off the "+build" part,
 * then splits off the pre-release after the first '-', and requires exactly three numeric core
 * parts. compare_versions orders the cores numerically, then the pre-releases identifier by
 * identifier, with compare_identifier deciding each pair.
 */
#include "updater/version.hpp"

#include <algorithm>

namespace tavrel::updater {

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> number(std::string_view s) {
    // "0" alone passes but "01" does not. The guard stops before n*10+digit would pass UINT64_MAX,
    // so "18446744073709551616" is refused.
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

bool identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Empty input gives one empty part, and "1..2" gives "1", "", "2". The callers refuse such empty
// parts.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        size_t at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        // Because leading zeros are refused, the longer digit string is the larger number: "10"
        // beats "9" on length, before any text is compared.
        if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros
        return a.compare(b) <=> 0;
    }
    // Numeric identifiers sort before alphanumeric ones, so 1.0.0-1 comes before 1.0.0-alpha.
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    // The build part is cut first, so a '-' inside it, as in "1.0.0+x-y", is not taken for a
    // pre-release.
    if (size_t plus = text.find('+'); plus != std::string_view::npos) {
        for (auto part : split(text.substr(plus + 1), '.'))
            if (!identifier(part)) return std::nullopt;
        text = text.substr(0, plus);
    }
    std::string_view pre;
    bool has_pre = false;
    if (size_t dash = text.find('-'); dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        text = text.substr(0, dash);
        has_pre = true;
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    Version v;
    auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    if (has_pre) {
        for (auto part : split(pre, '.')) {
            // Numeric pre-release identifiers may not start with zero ("rc.01" is refused); build
            // identifiers are not held to this.
            if (!identifier(part) || (all_digits(part) && part.size() > 1 && part[0] == '0')) return std::nullopt;
            v.pre.emplace_back(part);
        }
    }
    return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release is after its pre-releases.
    if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
    if (a.pre.empty()) return std::strong_ordering::greater;
    if (b.pre.empty()) return std::strong_ordering::less;
    for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
        if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
    // When every shared identifier ties, the longer list is later: 1.0.0-rc comes before
    // 1.0.0-rc.1.
    return a.pre.size() <=> b.pre.size();
}

}  // namespace tavrel::updater
