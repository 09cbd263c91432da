// The embedded page: every file of the page's build is in the table and comes back byte for
// byte; lookups are exact; the generator is deterministic and refuses what it cannot serve.
#include "shell/assets.hpp"

#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace veltora::test_support {
// Defined in the file the generator writes with --function veltora::test_support::fixture_page, as
// the last test shows.
const shell::AssetTable& fixture_page();
}

using namespace veltora;
using namespace veltora::shell;
namespace fs = std::filesystem;

namespace {

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes.
    return {std::istreambuf_iterator<char>(in), {}};
}

// Builds a quoted hash source of the form 'sha256-<base64 digest>'. A 32-byte digest gives 44
// base64 characters, so the total is 2 + 7 + 44 = 53, the length checked below. The buffer's final
// NUL ends std::string(base64).
std::string sha256_source(std::string_view text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64) + "'";
}

// Every file of a page build must be in the table, unchanged, with a content type, and
// the table holds nothing else.
void expect_table_mirrors(const AssetTable& table, const fs::path& dist) {
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // The table key is "/" plus the path relative to dist, with forward slashes.
        const std::string path = "/" + fs::relative(entry.path(), dist).generic_string();
        const EmbeddedAsset* asset = table.find(path);
        ASSERT_NE(asset, nullptr) << path;
        auto bytes = decompress(*asset);
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        EXPECT_TRUE(*bytes == read_bytes(entry.path())) << path;
        EXPECT_TRUE(content_type_for(path).has_value()) << path;
    }
    // Every file was found and the counts match, so the table holds nothing else. Its entries must
    // also be sorted by path.
    EXPECT_EQ(table.entries().size(), files);
    EXPECT_TRUE(std::is_sorted(table.entries().begin(), table.entries().end(),
                               [](const auto& a, const auto& b) { return a.path < b.path; }));
}

ContentPolicy test_policy() {
    const std::string_view domains[] = {"discord.com"};
    // The inputs are fixed and valid, so the build result is dereferenced directly.
    return *ContentPolicy::build("http://127.0.0.1:8787", "cdn.discordapp.com", domains);
}

}  // namespace

TEST(EmbeddedPage, HoldsEveryFileOfThePageBuild) {
    expect_table_mirrors(embedded_page(), VELTORA_PAGE_DIST);
    ASSERT_NE(embedded_page().find("/index.html"), nullptr);
}

TEST(EmbeddedPage, FixtureTableRoundTripsBinaryAndEmptyFiles) {
    expect_table_mirrors(test_support::fixture_page(), fs::path(VELTORA_TEST_FIXTURES) / "page-dist");
    // An empty file still gets an entry, with size 0.
    const EmbeddedAsset* empty = test_support::fixture_page().find("/assets/empty-Fx000000.js");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->size, 0u);
}

TEST(EmbeddedPage, FindsOnlyExactPaths) {
    const AssetTable& table = test_support::fixture_page();
    EXPECT_NE(table.find("/assets/logo-Fx7a8b9c.png"), nullptr);
    // Lookups do no normalising: case, trailing slashes, queries, "..", a missing leading slash
    // and a missing extension all miss.
    for (std::string_view path : {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/index.html?x=1",
                                  "/assets/", "/assets/logo-Fx7a8b9c", "/assets/../index.html", "/zzz"}) {
        EXPECT_EQ(table.find(path), nullptr) << path;
    }
}

TEST(EmbeddedPage, StoresTheInlineScriptHashesUnderTheDocumentOnly) {
    const AssetTable& table = test_support::fixture_page();
    const EmbeddedAsset* index = table.find("/index.html");
    ASSERT_NE(index, nullptr);
    // The document keeps exactly three inline scripts, in the order first, second, third.
    ASSERT_EQ(index->inline_scripts.size(), 3u);
    const fs::path scripts = fs::path(VELTORA_TEST_FIXTURES) / "inline-scripts";
    const char* names[] = {"first.js", "second.js", "third.js"};
    for (std::size_t i = 0; i < 3; ++i) {
        const InlineScript& script = index->inline_scripts[i];
        EXPECT_EQ(script.name, names[i]);
        EXPECT_EQ(script.source, read_bytes(scripts / names[i]));
        EXPECT_EQ(script.hash_source, sha256_source(script.source));
        EXPECT_EQ(script.hash_source.size(), 53u);
    }
    for (const auto& entry : table.entries()) {
        if (entry.path == "/index.html") continue;
        EXPECT_TRUE(entry.inline_scripts.empty()) << entry.path;
    }
    // inline_script_hashes returns views of the stored hash sources in the same order.
    EXPECT_EQ(inline_script_hashes(*index),
              (std::vector<std::string_view>{index->inline_scripts[0].hash_source,
                                             index->inline_scripts[1].hash_source,
                                             index->inline_scripts[2].hash_source}));
}

TEST(EmbeddedPage, ReportsDamagedDataInsteadOfServingIt) {
    const EmbeddedAsset* logo = test_support::fixture_page().find("/assets/logo-Fx7a8b9c.png");
    ASSERT_NE(logo, nullptr);
    // The damaged inputs are a truncated stream, declared sizes one too large or one too small,
    // and data that is not brotli. decompress has to report each of them.
    const std::string truncated(logo->brotli.substr(0, logo->brotli.size() / 2));
    const EmbeddedAsset damaged[] = {
        {"/a.png", truncated, logo->size, {}},
        {"/b.png", logo->brotli, logo->size + 1, {}},
        {"/c.png", logo->brotli, logo->size - 1, {}},
        {"/d.png", "not brotli at all", 17, {}},
    };
    for (const auto& asset : damaged) {
        auto bytes = decompress(asset);
        ASSERT_FALSE(bytes.ok()) << asset.path;
        EXPECT_EQ(bytes.error(), "Embedded file " + std::string(asset.path) + " is damaged.");
    }
}

TEST(EmbeddedPage, ContentTypeFollowsTheExtension) {
    // Matching is case-sensitive and looks at the last path segment only. A .json file or a
    // directory named "assets.js" gets no type.
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-1.js", "text/javascript; charset=utf-8"},
        {"/assets/index-1.css", "text/css; charset=utf-8"},
        {"/assets/logo-1.png", "image/png"},
        {"/assets/logo-1.PNG", std::nullopt},
        {"/assets/data.json", std::nullopt},
        {"/assets.js/readme", std::nullopt},
        {"/noextension", std::nullopt},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(EmbeddedPage, AnswersRequestsWithThePolicyOnTheDocumentOnly) {
    const AssetTable& table = test_support::fixture_page();
    const ContentPolicy policy = test_policy();

    // Only the document carries a policy, built by policy.text from the same extra argument.
    // Without that argument it is policy.text().
    auto document = respond_with_asset(table, policy, "/index.html", {"abc", {"'sha256-x'"}});
    EXPECT_EQ(document.status, 200);
    EXPECT_EQ(document.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(document.body, read_bytes(fs::path(VELTORA_TEST_FIXTURES) / "page-dist/index.html"));
    EXPECT_EQ(document.content_security_policy, policy.text({"abc", {"'sha256-x'"}}));

    auto plain_document = respond_with_asset(table, policy, "/index.html");
    EXPECT_EQ(plain_document.content_security_policy, policy.text());

    auto style = respond_with_asset(table, policy, "/assets/index-Fx4d5e6f.css");
    EXPECT_EQ(style.status, 200);
    EXPECT_EQ(style.content_type, "text/css; charset=utf-8");
    EXPECT_EQ(style.body, "body { margin: 0; }\n");
    EXPECT_EQ(style.content_security_policy, "");

    // "/", unknown paths and wrong-case extensions all give 404 with no policy.
    for (std::string_view path : {"/", "/missing.js", "/assets/index-Fx4d5e6f.CSS"}) {
        auto missing = respond_with_asset(table, policy, path);
        EXPECT_EQ(missing.status, 404) << path;
        EXPECT_EQ(missing.content_security_policy, "") << path;
    }
}

TEST(AssetGenerator, WritesTheSameTableForTheSameFilesWhereverTheyLie) {
    // The folder name carries the process id so parallel test processes do not collide. Any
    // leftovers from an earlier run are cleared first.
    const fs::path work = fs::temp_directory_path() / ("veltora-embed-" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    fs::copy(fs::path(VELTORA_TEST_FIXTURES) / "page-dist", work / "dist", fs::copy_options::recursive);
    fs::copy(fs::path(VELTORA_TEST_FIXTURES) / "inline-scripts", work / "inline", fs::copy_options::recursive);

    // Runs the generator under node with the dist folder, the inline-scripts folder, the output
    // file and the function name. A failed launch yields an empty CapturedRun, which the exit-code
    // checks then report.
    auto run = [&](const fs::path& dist, const fs::path& out) {
        auto result = platform::native_process_runner().run_captured(
            {VELTORA_NODE,
             {VELTORA_EMBED_ASSETS, "--dist", dist.string(), "--inline-scripts", (work / "inline").string(), "--out",
              out.string(), "--function", "veltora::test_support::fixture_page"},
             std::nullopt,
             {}});
        EXPECT_TRUE(result.ok()) << result.error();
        return result.ok() ? *result : platform::CapturedRun{};
    };

    auto copied = run(work / "dist", work / "copy.cpp");
    ASSERT_EQ(copied.exit_code, 0) << copied.stderr_text;
    const std::string built = read_bytes(fs::path(VELTORA_FIXTURE_ASSETS));
    EXPECT_FALSE(built.empty());
    // The copy in another folder must produce the built table byte for byte. Neither folder path
    // may appear in the output.
    EXPECT_TRUE(read_bytes(work / "copy.cpp") == built);
    EXPECT_EQ(built.find(work.string()), std::string::npos);
    EXPECT_EQ(built.find(VELTORA_TEST_FIXTURES), std::string::npos);

    struct Refusal {
        std::string file;
        std::string message;
    };
    // Each case adds one offending file, expects exit 1 with the exact message, then removes the
    // file so the next case starts from the valid set.
    const Refusal refusals[] = {
        {"assets/icon.svg", "embed_assets: /assets/icon.svg: the shell has no content type for \".svg\" files."},
        {"favicon.png", "embed_assets: /favicon.png: every file but /index.html must lie under /assets/."},
    };
    for (const auto& refusal : refusals) {
        std::ofstream(work / "dist" / refusal.file) << "x";
        auto refused = run(work / "dist", work / "refused.cpp");
        EXPECT_EQ(refused.exit_code, 1) << refusal.file;
        EXPECT_EQ(refused.stderr_text, refusal.message);
        fs::remove(work / "dist" / refusal.file);
    }
    // With index.html removed, the generator refuses and points to the page build.
    fs::remove(work / "dist" / "index.html");
    auto no_document = run(work / "dist", work / "refused.cpp");
    EXPECT_EQ(no_document.exit_code, 1);
    EXPECT_NE(no_document.stderr_text.find("has no index.html; build the page first (make build)."),
              std::string::npos);
    // No refused run left an output file behind.
    EXPECT_FALSE(fs::exists(work / "refused.cpp"));
    fs::remove_all(work);
}
