/*
 * Serves the page embedded in the executable. find binary-searches the sorted table for an exact
 * path. decompress restores a file with Brotli into a buffer of its recorded size, and
 * content_type_for picks a type from the extension. respond_with_asset combines them into a
 * status, type and body, and adds the content security policy for "/index.html" only.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace veltora::shell {

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
    // lower_bound needs entries sorted by path in the same byte order that string_view comparison
    // uses.
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), path,
                               [](const EmbeddedAsset& entry, std::string_view key) { return entry.path < key; });
    // lower_bound gives the first entry not less than the path, which may be a different path, so
    // equality is checked.
    return it != m_entries.end() && it->path == path ? &*it : nullptr;
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
    // The output buffer has the recorded size. A result of any other length counts as damaged.
    std::string out(asset.size, '\0');
    std::size_t decoded = out.size();
    const auto status = BrotliDecoderDecompress(asset.brotli.size(),
                                                reinterpret_cast<const std::uint8_t*>(asset.brotli.data()), &decoded,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
        return make_error("Embedded file " + std::string(asset.path) + " is damaged.");
    }
    return out;
}

std::optional<std::string_view> content_type_for(std::string_view path) {
    // cmake/embed_assets.mjs refuses any other extension, so every entry has a type.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kTypes = {{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".png", "image/png"},
    }};
    // The dot must come after the last slash, so "/a.b/file" has no extension, while
    // "/assets/app-1.js" has ".js". Matching is case-sensitive: ".PNG" gets no type.
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::nullopt;
    const auto extension = path.substr(dot);
    for (const auto& [known, type] : kTypes) {
        if (extension == known) return type;
    }
    return std::nullopt;
}

std::vector<std::string_view> inline_script_hashes(const EmbeddedAsset& asset) {
    std::vector<std::string_view> hashes;
    for (const auto& script : asset.inline_scripts) hashes.push_back(script.hash_source);
    return hashes;
}

AssetResponse respond_with_asset(const AssetTable& table, const ContentPolicy& policy, std::string_view path,
                                 const PolicyAdditions& additions) {
    const EmbeddedAsset* asset = table.find(path);
    // A stored path whose type is unknown is answered like a missing path, with 404.
    const auto type = asset ? content_type_for(asset->path) : std::nullopt;
    if (!type) return {404, "text/plain; charset=utf-8", "Not found", {}};
    auto bytes = decompress(*asset);
    // The decompression error message becomes the body.
    if (!bytes) return {500, "text/plain; charset=utf-8", bytes.error(), {}};

    AssetResponse response{200, std::string(*type), std::move(*bytes), {}};
    // find matches exactly, so the requested path equals the entry's path here.
    if (path == "/index.html") response.content_security_policy = policy.text(additions);
    return response;
}

}  // namespace veltora::shell
