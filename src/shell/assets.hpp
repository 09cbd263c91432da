// The page compiled into the executable: a sorted table of Brotli-compressed files keyed by
// absolute URL path, generated at build time by cmake/embed_assets.mjs from the page's build.
#pragma once

#include "core/result.hpp"
#include "shell/content_policy.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltora::shell {

// A script a host may inject inline into the document. The hash source covers exactly
// `source`, so a host must inject this text byte for byte.
struct InlineScript {
    std::string_view name;         // its file name under src/shell/inline_scripts/
    std::string_view source;
    std::string_view hash_source;  // "'sha256-<base64>'", 53 characters
};

struct EmbeddedAsset {
    std::string_view path;    // "/index.html", "/assets/<name>-<hash>.<ext>"
    std::string_view brotli;  // the file's bytes, Brotli-compressed
    std::size_t size = 0;     // the file's size before compression
    // Only "/index.html" carries them: the inline scripts computed with the build.
    std::span<const InlineScript> inline_scripts;
};

class AssetTable {
public:
    // `entries` must be sorted by path (byte order) and outlive the table; the generator
    // writes them that way.
    explicit AssetTable(std::span<const EmbeddedAsset> entries) : m_entries(entries) {}

    // Exact match only: no index files, no case folding, no normalisation.
    const EmbeddedAsset* find(std::string_view path) const;
    std::span<const EmbeddedAsset> entries() const { return m_entries; }

private:
    std::span<const EmbeddedAsset> m_entries;
};

// The page of this build (generated source).
const AssetTable& embedded_page();

// The file's original bytes; an error when the stored data is damaged.
Result<std::string> decompress(const EmbeddedAsset& asset);

// Content type by extension: HTML, JavaScript module, CSS, PNG; nullopt for anything else.
std::optional<std::string_view> content_type_for(std::string_view path);

// The hash sources of every inline script stored with the entry, in table order.
std::vector<std::string_view> inline_script_hashes(const EmbeddedAsset& asset);

struct AssetResponse {
    int status = 404;  // 200, 404 for a path not in the table, 500 for damaged data
    std::string content_type;
    std::string body;
    std::string content_security_policy;  // set on "/index.html" only
};

// Everything a transport needs to answer one request for `path` (already URL-decoded,
// without query). `additions` are the nonce and hashes of what this host injects itself.
AssetResponse respond_with_asset(const AssetTable& table, const ContentPolicy& policy, std::string_view path,
                                 const PolicyAdditions& additions = {});

}  // namespace veltora::shell
