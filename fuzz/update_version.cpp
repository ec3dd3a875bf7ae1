// Release version texts, and their order.

#include <compare>
#include <string>

#include "fuzz_support.hpp"
#include "updater/version.hpp"

using namespace tavrel;
using namespace tavrel::updater;

// Two versions, one a line each.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input's first line becomes `first` and the remainder of the text becomes `second`; each
    // is parsed on its own, and either may fail.
    fuzz::Fields fields(fuzz::as_text(data, size));
    const std::string_view first = fields.next();
    const std::string_view second = fields.rest();
    auto a = parse_version(first);
    auto b = parse_version(second);
    if (a) {
        // A parsed version always compares equal to itself.
        TAVREL_FUZZ_CHECK(compare_versions(*a, *a) == std::strong_ordering::equal);
        // Build metadata never counts.
        if (first.find('+') == std::string_view::npos) {
            // Skipped when `first` already carries a '+' part, so exactly one build suffix is
            // appended, and the result must still parse and tie with the original.
            auto built = parse_version(std::string(first) + "+build.7");
            TAVREL_FUZZ_CHECK(built && compare_versions(*built, *a) == std::strong_ordering::equal);
        }
        // A pre-release comes before its release.
        if (a->pre.empty() && first.find('+') == std::string_view::npos) {
            // Needs no existing pre-release and no build part, so the suffix follows the core
            // version directly: "1.2.3" becomes "1.2.3-rc.1", which must sort below "1.2.3".
            auto pre = parse_version(std::string(first) + "-rc.1");
            TAVREL_FUZZ_CHECK(pre && compare_versions(*pre, *a) == std::strong_ordering::less);
        }
    }
    // The two orders must mirror each other: a below b exactly when b is above a, and equal in
    // both directions or neither.
    if (a && b) {
        const auto ab = compare_versions(*a, *b);
        const auto ba = compare_versions(*b, *a);
        TAVREL_FUZZ_CHECK((ab == std::strong_ordering::less) == (ba == std::strong_ordering::greater));
        TAVREL_FUZZ_CHECK((ab == std::strong_ordering::equal) == (ba == std::strong_ordering::equal));
    }
    return 0;
}
