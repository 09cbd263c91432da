/*
 * Turns raw adapter names and load readings into a GPU identity and a load percentage. Adapter
 * names are trimmed and filtered, classified by lower-case substring markers, and reduced to one
 * vendor. Load comes either from engine utilization rows or from nvidia-smi's CSV output. For the
 * CSV, each line is split at its last comma, parsed and clamped, and the highest reading across
 * lines wins.
 */
#include "system/gpu.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace veltora::system {
namespace {

// This is a plain substring search, so short markers such as "amd" or "rtx" also match inside
// longer words.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> markers) {
    return std::any_of(markers.begin(), markers.end(),
                       [text](std::string_view m) { return text.find(m) != std::string_view::npos; });
}

// Clamping works through ordered comparisons, and both are false for NaN, so NaN is returned
// unchanged.
float clamp_percent(float value) {
    // NaN passes through: the record writes it as null.
    if (value < 0) return 0;
    if (value > 100) return 100;
    return value;
}

// The whole text as a float; one leading "+" is accepted, as in the usual float grammar.
std::optional<float> parse_float(std::string_view text) {
    // std::from_chars rejects a leading '+', so one is stripped: "+42" parses as 42. "+-5" keeps
    // its '+', so the parse fails.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    float value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Any trailing text after the number, as in "42x", rejects the whole field.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> filter_adapter_name(std::string_view raw) {
    const auto name = trim_unicode(raw);
    if (name.empty()) return std::nullopt;
    // The match runs on the lower-cased name, so a basic or remote display adapter is dropped
    // whatever its case.
    if (contains_any(ascii_lower(name), {"basic display", "remote display"})) return std::nullopt;
    return std::string(name);
}

GpuClass classify_adapter(std::string_view name) {
    const auto lower = ascii_lower(name);
    // A name with markers from both lists, such as one holding both "radeon" and "rtx", counts as
    // other.
    const bool nvidia = contains_any(lower, {"nvidia", "geforce", "quadro", "tesla", "rtx", "gtx"});
    const bool amd = contains_any(lower, {"amd", "advanced micro devices", "radeon", "firepro", "firegl"});
    if (nvidia && !amd) return GpuClass::nvidia;
    if (amd && !nvidia) return GpuClass::amd;
    return GpuClass::other;
}

std::optional<GpuIdentity> identity_from_names(const std::vector<std::string>& names) {
    if (names.empty()) return std::nullopt;
    const std::string* first_nvidia = nullptr;
    const std::string* first_amd = nullptr;
    for (const auto& name : names) {
        const auto kind = classify_adapter(name);
        if (kind == GpuClass::nvidia && !first_nvidia) first_nvidia = &name;
        if (kind == GpuClass::amd && !first_amd) first_amd = &name;
    }
    // A vendor is named only when adapters of exactly one vendor were seen. A machine with both
    // kinds, or with neither, is "unsure" and reports the first name in the list.
    if (first_nvidia && !first_amd) return GpuIdentity{"nvidia", *first_nvidia};
    if (first_amd && !first_nvidia) return GpuIdentity{"amd", *first_amd};
    return GpuIdentity{"unsure", names.front()};
}

float engine_load(const std::vector<platform::GpuEngineRow>& rows) {
    float engines = 0, all = 0;
    bool any_engine = false;
    for (const auto& row : rows) {
        // A row with no utilization counts as 0 and a row with no name matches no engine marker.
        const auto load = static_cast<float>(row.utilization_percent.value_or(0));
        all = std::max(all, load);
        const auto name = ascii_lower(row.name.value_or(""));
        // Example: a 3D row at 40 and a copy row at 90 give 40. The same copy row alone, with no
        // engine rows, gives 90.
        if (contains_any(name, {"engtype_3d", "engtype_compute", "engtype_graphics"})) {
            any_engine = true;
            engines = std::max(engines, load);
        }
    }
    // all starts at 0, so negative readings yield 0; the result is capped at 100.
    return std::min(any_engine ? engines : all, 100.0f);
}

std::optional<NvidiaSmiReading> parse_nvidia_smi(std::string_view output) {
    // The output is decoded with lossy replacement first, so invalid bytes do not stop the line
    // scan.
    const std::string text = decode_utf8_lossy(output);
    std::optional<std::string> name;
    std::optional<float> load;
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        const auto line = trim_unicode(rest.substr(0, newline));
        // Without a final newline the last piece is still parsed, and then rest becomes empty to
        // end the loop.
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        if (line.empty()) continue;

        // Only the last comma splits: adapter names may contain commas.
        const auto comma = line.rfind(',');
        // A line with no comma is treated as a bare load with no name. For "Card, Inc., 57 %" the
        // name is "Card, Inc." and the load is 57.
        std::string_view load_text = comma == std::string_view::npos ? line : line.substr(comma + 1);
        const std::string_view name_text = comma == std::string_view::npos ? std::string_view() : line.substr(0, comma);
        load_text = trim_unicode(load_text);
        while (!load_text.empty() && load_text.back() == '%') load_text.remove_suffix(1);
        // The load is trimmed again after the '%' signs are removed, so a space before the '%' is
        // accepted.
        const auto value = parse_float(trim_unicode(load_text));
        if (!value) continue;

        const float line_load = clamp_percent(*value);
        // The name comes from the first parsed line whose name survives the filter; later lines
        // only raise the load.
        if (!name) name = filter_adapter_name(name_text);
        // NaN never wins over a real reading.
        load = !load || std::isnan(*load) ? line_load : std::isnan(line_load) ? *load : std::max(*load, line_load);
    }
    // Lines that carry a load but no usable name still yield a reading, with no name.
    if (!load) return std::nullopt;
    return NvidiaSmiReading{std::move(name), *load};
}

std::optional<NvidiaSmiReading> query_nvidia_smi(platform::ProcessRunner& runner,
                                                 const std::vector<std::string>& programs) {
    for (const auto& program : programs) {
        platform::ChildRequest request;
        request.program = program;
        request.args = {"--query-gpu=name,utilization.gpu", "--format=csv,noheader,nounits"};
        auto run = runner.run_captured(request);
        // A program that cannot be run, or that exits non-zero, is skipped. So is one that exits 0
        // with no parseable line, because the parse returns nothing.
        if (!run || run->exit_code != 0) continue;
        if (auto reading = parse_nvidia_smi(run->stdout_text)) return reading;
    }
    return std::nullopt;
}

}  // namespace veltora::system
