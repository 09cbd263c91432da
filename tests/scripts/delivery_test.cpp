// Delivery verification: every rejection reached by its own check and by no earlier one,
// the accepted variants, identifier cleaning, and the key table built into the program.
#include "core/crypto.hpp"
#include "scripts/delivery.hpp"
#include "support/fake_clock.hpp"
#include "scripts/script_fixtures.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace veltora;
using namespace veltora::scripts;
using veltora::test_support::FakeClock;

namespace {

// These bytes are signed, hashed and Base64-encoded by valid(), so each fault can spoil one of
// these forms on its own.
constexpr std::string_view kPayload = "echo hi\n";
// FakeClock starts at 1'800'000'000 s = 2027-01-15T08:00:00Z.
constexpr std::string_view kNow = "2027-01-15T08:00:00Z";

// Only ASCII letters change and other bytes stay as they are; used to build a digest in capitals.
std::string ascii_upper_copy(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The fixture holds the signing key, an unrelated second key and a fake clock. The table lists the
// unrelated key first, so lookup must go by id and not by position.
class Delivery : public ::testing::Test {
protected:
    // Every field agrees with the others: the signature and digest are over the decoded payload
    // bytes, and the expiry is one hour after the fake clock's current time.
    DeliveryArgs valid() const {
        return {"tweak_one",
                test_support::base64(kPayload),
                "lsd_abc123",
                sha256_hex(kPayload),
                key.sign_base64(kPayload),
                "ed25519-v1",
                "test-key",
                "2027-01-15T09:00:00Z"};
    }
    std::vector<TrustedSigningKey> table() const { return {{"other", other_key}, {"test-key", table_key}}; }
    Result<VerifiedDelivery> verify(const DeliveryArgs& args) const { return verify_delivery(args, table(), clock); }

    test_support::TestSigningKey key;
    // A member rather than a constant, so a fault can swap a malformed key into the test-key
    // entry; the ordering test restores it before each case.
    std::string table_key = key.public_key_base64();
    std::string other_key = test_support::TestSigningKey().public_key_base64();
    FakeClock clock;
};

// One fault per check; `slot` says which input it spoils, so that faults of later checks
// can be added without undoing it.
struct Fault {
    // Faults that share a slot would overwrite each other, so per slot only the first fault
    // applied in a run takes effect.
    std::string slot;
    // Takes the table key as well as the arguments, because key faults spoil the table rather than
    // the request.
    std::function<void(DeliveryArgs&, std::string& table_key)> apply;
    std::string message;
};

// Listed in the order verify_delivery makes its checks. The fault at index 2 is the payload
// decoding fault, whose expected message is only a prefix.
std::vector<Fault> faults_in_check_order(const test_support::TestSigningKey& key) {
    return {
        {"script_id", [](auto& a, auto&) { a.script_id = "../-. []"; }, "Invalid script id."},
        {"delivery_id", [](auto& a, auto&) { a.delivery_id = " !./ "; }, "Invalid script delivery id."},
        {"payload", [](auto& a, auto&) { a.script_content_base64 += " "; }, "Failed to decode script payload: "},
        {"payload", [](auto& a, auto&) { a.script_content_base64 = ""; }, "Script payload is empty."},
        {"sha", [](auto& a, auto&) { a.expected_sha256 = std::string(64, 'g'); },
         "Script delivery is missing a valid SHA-256 hash."},
        {"sha", [](auto& a, auto&) { a.expected_sha256 = sha256_hex("other bytes"); },
         "Downloaded script hash does not match the signed delivery metadata."},
        {"algorithm", [](auto& a, auto&) { a.signature_algorithm = "ED25519-V1"; },
         "Unsupported script signature algorithm."},
        {"expiry", [](auto& a, auto&) { a.expires_at = "2027-01-15"; }, "Script delivery expiration is invalid."},
        {"expiry", [](auto& a, auto&) { a.expires_at = "2027-01-15T07:59:59.999Z"; },
         "Script delivery has expired. Refresh and try again."},
        {"key_id", [](auto& a, auto&) { a.signing_key_id = "Test-Key"; }, "Unknown script signing key."},
        {"table", [](auto&, auto& k) { k = "not base64!"; }, "Embedded script signing key is invalid."},
        {"table", [](auto&, auto& k) { k = test_support::base64(std::string(31, 'k')); },
         "Embedded script signing key has invalid length."},
        // y = 2 has no x on the curve.
        {"table", [](auto&, auto& k) { k = "AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="; },
         "Embedded script signing key could not be loaded."},
        {"signature", [](auto& a, auto&) { a.signature = "%%%"; }, "Script delivery signature is invalid base64."},
        {"signature", [](auto& a, auto&) { a.signature = test_support::base64(std::string(63, 's')); },
         "Script delivery signature has invalid length."},
        // A real signature, but over the Base64 text instead of the decoded bytes.
        {"signature", [&key](auto& a, auto&) { a.signature = key.sign_base64(a.script_content_base64); },
         "Script delivery signature verification failed."},
    };
}

}  // namespace

// For fault k, that fault and the first fault of every later slot are applied. For k = 4 that
// means the all-'g' digest, the upper-case algorithm, the bad expiry format, the unknown key id,
// the non-Base64 table key and the "%%%" signature, yet the error must still be the digest
// message.
TEST_F(Delivery, EachRejectionComesFromItsOwnCheckEvenWhenLaterChecksWouldFailToo) {
    const auto faults = faults_in_check_order(key);
    ASSERT_EQ(faults.size(), 16u);
    for (std::size_t k = 0; k < faults.size(); ++k) {
        DeliveryArgs args = valid();
        table_key = key.public_key_base64();
        std::set<std::string> spoiled;
        for (std::size_t j = k; j < faults.size(); ++j) {
            // insert gives false when a fault earlier in this pass has already spoiled the slot.
            if (!spoiled.insert(faults[j].slot).second) continue;
            faults[j].apply(args, table_key);
        }
        auto result = verify(args);
        ASSERT_FALSE(result.ok()) << faults[k].message;
        // The decoder's own description follows the fixed prefix, so only the prefix is matched
        // and some text must come after it.
        if (k == 2) {
            EXPECT_EQ(result.error().rfind(faults[k].message, 0), 0u) << result.error();
            EXPECT_GT(result.error().size(), faults[k].message.size()) << "the decoder's fault is described";
        } else {
            EXPECT_EQ(result.error(), faults[k].message);
        }
    }
}

TEST_F(Delivery, AcceptsTheDocumentedVariants) {
    struct Case {
        const char* name;
        std::function<void(DeliveryArgs&)> change;
    };
    // The offset case works out to 08:00:00.25 UTC, a quarter second after the clock's current
    // time. An expiry equal to the current time is also accepted, so only a time before it counts
    // as expired.
    const Case cases[] = {
        {"digest in capitals with spaces",
         [](auto& a) { a.expected_sha256 = "  " + ascii_upper_copy(a.expected_sha256) + "\t"; }},
        {"padded text fields",
         [](auto& a) {
             a.signature = " " + a.signature + "\n";
             // U+3000 is a full-width space, so trimming removes at least this non-ASCII space
             // too.
             a.signature_algorithm = "\u3000ed25519-v1 ";
             a.signing_key_id = "\ttest-key ";
             a.expires_at = " 2027-01-15T09:00:00Z ";
         }},
        {"space and small z", [](auto& a) { a.expires_at = "2027-01-15 09:00:00z"; }},
        {"small t", [](auto& a) { a.expires_at = "2027-01-15t09:00:00Z"; }},
        {"fraction with offset", [](auto& a) { a.expires_at = "2027-01-15T09:00:00.25+01:00"; }},
        {"expiry equal to now", [](auto& a) { a.expires_at = std::string(kNow); }},
    };
    for (const auto& c : cases) {
        DeliveryArgs args = valid();
        c.change(args);
        auto result = verify(args);
        EXPECT_TRUE(result.ok()) << c.name << ": " << (result.ok() ? "" : result.error());
    }
}

TEST_F(Delivery, RejectsTheDocumentedNearMisses) {
    struct Case {
        std::function<void(DeliveryArgs&)> change;
        std::string message;
    };
    const std::string decode = "Failed to decode script payload: ";
    const std::string bad_hash = "Script delivery is missing a valid SHA-256 hash.";
    const std::string bad_expiry = "Script delivery expiration is invalid.";
    // Base64 must be strict: no white space anywhere, padding present and only at the end, and
    // only the standard alphabet. The digest must be exactly 64 hex digits, and the expiry needs a
    // zone with nothing after it.
    const Case cases[] = {
        {[](auto& a) { a.script_content_base64.insert(4, "\n"); }, decode},
        {[](auto& a) { a.script_content_base64 = " " + a.script_content_base64; }, decode},
        {[](auto& a) { a.script_content_base64.pop_back(); }, decode},          // fill missing
        {[](auto& a) { a.script_content_base64 = "QR=="; }, decode},            // leftover bits set
        {[](auto& a) { a.script_content_base64 = "QQ==QQ=="; }, decode},        // fill in the middle
        {[](auto& a) { a.script_content_base64 = "ZWNobyBoaQo-"; }, decode},    // URL alphabet
        {[](auto& a) { a.expected_sha256.pop_back(); }, bad_hash},
        {[](auto& a) { a.expected_sha256 += "0"; }, bad_hash},
        {[](auto& a) { a.expires_at = "2027-01-15T09:00:00"; }, bad_expiry},
        {[](auto& a) { a.expires_at = "2027-01-15T09:00:00Z extra"; }, bad_expiry},
    };
    for (const auto& c : cases) {
        DeliveryArgs args = valid();
        c.change(args);
        auto result = verify(args);
        ASSERT_FALSE(result.ok()) << args.script_content_base64 << " " << args.expected_sha256 << " " << args.expires_at;
        // Only the prefix is compared because decoder messages add detail after it.
        EXPECT_EQ(result.error().substr(0, c.message.size()), c.message);
    }
}

TEST_F(Delivery, VerifiedDeliveryCarriesCleanedIdsThePayloadAndItsDigest) {
    DeliveryArgs args = valid();
    args.script_id = "tweak.one/../x-y [1]_ü";
    args.delivery_id = "lsd_ab-12 cd/..";
    auto result = verify(args);
    ASSERT_TRUE(result.ok()) << result.error();
    // Script ids keep only ASCII letters, digits and '_', so '-', '.', '/', spaces, brackets and
    // the non-ASCII letter all go.
    EXPECT_EQ(result->script_id, "tweakonexy1_");
    // Delivery ids also keep '-', unlike script ids.
    EXPECT_EQ(result->delivery_id, "lsd_ab-12cd");
    EXPECT_EQ(result->payload, kPayload);
    EXPECT_EQ(result->payload_sha256, sha256_hex(kPayload));
}

// The built-in table has exactly two entries in this order, and each one decodes to a valid
// Ed25519 point, so a malformed embedded key shows up here rather than when a delivery is
// verified.
TEST(TrustedKeys, BuiltInTableHoldsProductionThenDevelopmentKeyBothLoadable) {
    const auto keys = trusted_signing_keys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].key_id, "prod-2026-06");
    EXPECT_EQ(keys[1].key_id, "dev-local");
    for (const auto& key : keys) {
        auto bytes = decode_base64_strict(key.public_key_base64);
        ASSERT_TRUE(bytes.ok()) << key.key_id;
        EXPECT_TRUE(is_ed25519_point(*bytes)) << key.key_id;
    }
}
