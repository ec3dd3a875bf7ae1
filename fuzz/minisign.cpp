// minisign public-key and signature files, and the check of a download against them.

#include <string>

#include "fuzz_support.hpp"
#include "updater/minisign.hpp"
#include "updater/signing.hpp"

using namespace tavrel;
using namespace tavrel::updater;

namespace {

// A key of this run's own: no input can carry a signature it made.
const updater::test::SodiumKey& own_key() {
    static const updater::test::SodiumKey key;
    return key;
}

}  // namespace

// A public-key file, a signature file and the signed bytes, separated by NUL bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Fields fields(fuzz::as_text(data, size), '\0');
    const std::string_view key_text = fields.next();
    const std::string_view signature_text = fields.next();
    const std::string_view signed_bytes = fields.rest();

    auto key = parse_public_key(key_text);
    if (key) TAVREL_FUZZ_CHECK(key_id_text(key->key_id).size() == 16);
    auto signature = parse_signature(signature_text);
    if (!signature) {
        if (key) TAVREL_FUZZ_CHECK(!verify(*key, signature_text, signed_bytes));
    } else {
        TAVREL_FUZZ_CHECK(signature->trusted_comment.find('\n') == std::string::npos);
        if (key) (void)verify(*key, signature_text, signed_bytes);
    }

    auto ours = parse_public_key(own_key().public_file());
    TAVREL_FUZZ_CHECK(ours.ok());
    // Nothing from outside verifies under a key made in this process...
    TAVREL_FUZZ_CHECK(!verify(*ours, signature_text, signed_bytes));
    // ...while what that key signs does, in both forms, and one byte more does not.
    const std::string comment = "timestamp:1741608000";
    for (const char* algorithm : {"ED", "Ed"}) {
        const std::string made = own_key().sign(signed_bytes, {algorithm, comment});
        TAVREL_FUZZ_CHECK(verify(*ours, made, signed_bytes));
        TAVREL_FUZZ_CHECK(!verify(*ours, made, std::string(signed_bytes) + "x"));
    }
    return 0;
}
