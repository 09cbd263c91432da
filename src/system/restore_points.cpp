/*
 * Lists, creates and deletes Windows restore points by running fixed PowerShell scripts through
 * the shared ProcessRunner. create and remove hand their one input to a script only as an
 * environment variable and, on success, answer with a fresh list(). The list script's JSON goes
 * through parse_restore_points, where read_response checks the shape and names the offending JSON
 * path. Both parse and shape failures become one prefixed error text.
 */
#include "system/restore_points.hpp"

#include "core/text.hpp"
#include "platform/powershell.hpp"

#include <limits>

namespace veltora::system {
namespace {

// The same 96 UTF-16 unit limit that the create script applies with Substring(0, 96).
constexpr std::size_t kMaxNameUnits = 96;
constexpr std::string_view kParseFailure = "Failed to parse restore point data: ";

// Without this the script's own cut at 96 UTF-16 units could split a surrogate pair.
std::string_view leading_utf16_units(std::string_view text, std::size_t max_units) {
    // Takes whole UTF-8 sequences until the next one would pass max_units. With 96: 95 ASCII bytes
    // followed by U+1F600 reach 95 units, the emoji needs 2, and 97 > 96, so only the 95 bytes are
    // kept.
    std::size_t pos = 0, units = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        const auto length = utf8_sequence_length(text, pos, &cp);
        const std::size_t needed = cp > 0xFFFF ? 2 : 1;
        if (units + needed > max_units) break;
        units += needed;
        pos += length;
    }
    return text.substr(0, pos);
}

// The shape check's own error, worded after the JSON path of the culprit.
struct ShapeError {
    std::string message;
};

// path is empty at top level and ends in '.' inside an entry, giving 'missing key restore_points'
// or 'missing key restore_points[0].description'.
const Json& required(const Json& object, const char* key, const std::string& path) {
    const auto it = object.find(key);
    if (it == object.end()) throw ShapeError{"missing key " + path + key};
    return *it;
}

// is_number_unsigned rejects negatives and numbers stored as floating point, so -1 and 2.0 both
// fail. The bound check rejects 4294967296 and above before the cast, so the cast cannot wrap.
std::uint32_t read_u32(const Json& object, const char* key, const std::string& path) {
    const auto& value = required(object, key, path);
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        throw ShapeError{path + key + " must be an unsigned 32-bit integer"};
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

std::string read_string(const Json& object, const char* key, const std::string& path) {
    const auto& value = required(object, key, path);
    if (!value.is_string()) throw ShapeError{path + key + " must be a string"};
    return value.get<std::string>();
}

// One bad entry rejects the whole list instead of being skipped. Braced-list elements are
// evaluated left to right, so an entry with several faults reports the first in the order
// sequence_number, description, created_at, restore_point_type.
LauncherRestorePointsResponse read_response(const Json& document) {
    if (!document.is_object()) throw ShapeError{"expected a JSON object"};
    const auto& points = required(document, "restore_points", "");
    if (!points.is_array()) throw ShapeError{"restore_points must be an array"};

    LauncherRestorePointsResponse response;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::string path = "restore_points[" + std::to_string(i) + "].";
        const auto& entry = points[i];
        if (!entry.is_object()) throw ShapeError{"restore_points[" + std::to_string(i) + "] must be an object"};
        response.restore_points.push_back({read_u32(entry, "sequence_number", path),
                                           read_string(entry, "description", path),
                                           read_string(entry, "created_at", path),
                                           read_u32(entry, "restore_point_type", path)});
    }
    // A missing or null error leaves response.error empty; any other non-string value fails.
    if (const auto it = document.find("error"); it != document.end() && !it->is_null()) {
        if (!it->is_string()) throw ShapeError{"error must be a string or null"};
        response.error = it->get<std::string>();
    }
    return response;
}

// nlohmann's messages start with an internal tag such as "[json.exception.parse_error.101] ".
std::string without_exception_tag(std::string message) {
    // Erasing through end + 2 drops the tag and its space, so '[json.exception.parse_error.101]
    // parse error' becomes 'parse error'. Without a '] ' the message stays whole.
    if (message.starts_with("[json.exception.")) {
        if (const auto end = message.find("] "); end != std::string::npos) message.erase(0, end + 2);
    }
    return message;
}

}  // namespace

// Sorts newest first by sequence number and converts CreationTime from DMTF datetime text to UTC
// round-trip format, keeping the raw text if that conversion throws. Any failure while listing
// gives an empty array, and error is written as null in every case.
const std::string kListRestorePointsScript = R"ps($ErrorActionPreference = 'Stop'
$points = @()
try {
    $points = @(Get-ComputerRestorePoint | Sort-Object -Property SequenceNumber -Descending | ForEach-Object {
        $point = $_
        try {
            $createdAt = [Management.ManagementDateTimeConverter]::ToDateTime($point.CreationTime).ToUniversalTime().ToString('o')
        } catch {
            $createdAt = [string]$point.CreationTime
        }
        [pscustomobject]@{
            sequence_number = [int]$point.SequenceNumber
            description = [string]$point.Description
            created_at = $createdAt
            restore_point_type = [int]$point.RestorePointType
        }
    })
} catch {
    $points = @()
}
[pscustomobject]@{ restore_points = $points; error = $null } | ConvertTo-Json -Depth 5 -Compress
)ps";

// Repeats restore_point_name's default, trim and 96-unit cut on the environment value, and sets
// SystemRestorePointCreationFrequency to 0 so Windows does not skip a point made soon after
// another. Enabling restore and resizing shadow storage may fail silently. WMI CreateRestorePoint
// is tried first, and Checkpoint-Computer only after it fails. If both fail, their messages are
// joined with ' | ' into one thrown error.
const std::string kCreateRestorePointScript = R"ps($ErrorActionPreference = 'Stop'
$name = [string]$env:VELTORA_RESTORE_POINT_NAME
if ([string]::IsNullOrWhiteSpace($name)) { $name = 'Veltora - Before Tweaks' }
$name = $name.Trim()
if ($name.Length -gt 96) { $name = $name.Substring(0, 96) }
$frequencyPath = 'HKLM:\SOFTWARE\Microsoft\Windows NT\CurrentVersion\SystemRestore'
if (-not (Test-Path -LiteralPath $frequencyPath)) { New-Item -Path $frequencyPath -Force | Out-Null }
New-ItemProperty -Path $frequencyPath -Name 'SystemRestorePointCreationFrequency' -PropertyType DWord -Value 0 -Force | Out-Null
$systemDrive = $env:SystemDrive
if ([string]::IsNullOrWhiteSpace($systemDrive)) { $systemDrive = 'C:' }
$driveRoot = "$systemDrive\"
try { Enable-ComputerRestore -Drive $driveRoot -ErrorAction SilentlyContinue } catch { }
try { & vssadmin.exe Resize ShadowStorage /For=$systemDrive /On=$systemDrive /MaxSize=5% | Out-Null } catch { }
$errors = New-Object 'System.Collections.Generic.List[string]'
$created = $false
try {
    $systemRestore = [wmiclass]'\\.\root\default:SystemRestore'
    $result = $systemRestore.CreateRestorePoint($name, 0, 100)
    $returnValue = [int]$result.ReturnValue
    if ($returnValue -eq 0) {
        $created = $true
    } else {
        $errors.Add("SystemRestore.CreateRestorePoint returned code $returnValue.")
    }
} catch {
    $errors.Add($_.Exception.Message)
}
if (-not $created) {
    try {
        Checkpoint-Computer -Description $name -RestorePointType 'MODIFY_SETTINGS' -ErrorAction Stop
        $created = $true
    } catch {
        $errors.Add($_.Exception.Message)
    }
}
if (-not $created) {
    $details = [string]::Join(' | ', $errors.ToArray())
    if ([string]::IsNullOrWhiteSpace($details)) { $details = 'Windows did not return a detailed error.' }
    throw "Could not create restore point. $details"
}
)ps";

// Only a positive value that parses as a 32-bit int is used, so a remove() of 3000000000 is
// refused here as invalid. Any non-zero SRRemoveRestorePoint return is thrown with the code and
// the sequence number.
const std::string kDeleteRestorePointScript = R"ps($ErrorActionPreference = 'Stop'
$sequence = 0
if (-not [int]::TryParse([string]$env:VELTORA_RESTORE_POINT_SEQUENCE, [ref]$sequence) -or $sequence -le 0) {
    throw 'Invalid restore point sequence number.'
}
Add-Type -TypeDefinition @'
using System.Runtime.InteropServices;
public static class VeltoraRestorePointApi {
    [DllImport("SrClient.dll")]
    public static extern int SRRemoveRestorePoint(int index);
}
'@
$result = [VeltoraRestorePointApi]::SRRemoveRestorePoint($sequence)
if ([int]$result -ne 0) {
    throw "Windows returned code $result while deleting restore point #$sequence."
}
)ps";

// Writes the same keys that read_response reads, with error as null when empty.
Json LauncherRestorePointsResponse::to_json() const {
    Json points = Json::array();
    for (const auto& point : restore_points) {
        Json entry = Json::object();
        entry["sequence_number"] = point.sequence_number;
        entry["description"] = point.description;
        entry["created_at"] = point.created_at;
        entry["restore_point_type"] = point.restore_point_type;
        points.push_back(std::move(entry));
    }
    Json out = Json::object();
    out["restore_points"] = std::move(points);
    out["error"] = json_optional(error);
    return out;
}

// Both Json::parse's exceptions and ShapeError become an error with kParseFailure in front, so
// neither escapes to the caller.
Result<LauncherRestorePointsResponse> parse_restore_points(std::string_view output) {
    try {
        return read_response(Json::parse(output));
    } catch (const ShapeError& e) {
        return make_error(std::string(kParseFailure) + e.message);
    } catch (const Json::exception& e) {
        return make_error(std::string(kParseFailure) + without_exception_tag(e.what()));
    }
}

// Trims first, so a whitespace-only request gets kDefaultRestorePointName. Any other text is cut
// at 96 UTF-16 units on a character boundary.
std::string restore_point_name(std::string_view requested) {
    const auto trimmed = trim_unicode(requested);
    if (trimmed.empty()) return std::string(kDefaultRestorePointName);
    return std::string(leading_utf16_units(trimmed, kMaxNameUnits));
}

// A failed run returns run_powershell's error without the parse prefix.
Result<LauncherRestorePointsResponse> RestorePoints::list() {
    auto output = platform::run_powershell(m_processes, kListRestorePointsScript);
    if (!output) return make_error(output.error());
    return parse_restore_points(*output);
}

// The elevation check comes before any script runs. A created point is answered with list(), and a
// failure of that call becomes the result.
Result<LauncherRestorePointsResponse> RestorePoints::create(std::string_view name) {
    const auto description = restore_point_name(name);
    if (!m_probe.is_elevated())
        return make_error("Restart Veltora Launcher as administrator before creating a restore point.");
    auto created = platform::run_powershell(m_processes, kCreateRestorePointScript,
                                            platform::EnvVar{"VELTORA_RESTORE_POINT_NAME", description});
    if (!created) return make_error(created.error());
    return list();
}

// Zero is refused without running PowerShell; the number reaches the script as decimal text.
Result<LauncherRestorePointsResponse> RestorePoints::remove(std::uint32_t sequence_number) {
    if (sequence_number == 0) return make_error("Invalid restore point sequence number.");
    auto removed = platform::run_powershell(m_processes, kDeleteRestorePointScript,
                                            platform::EnvVar{"VELTORA_RESTORE_POINT_SEQUENCE",
                                                             std::to_string(sequence_number)});
    if (!removed) return make_error(removed.error());
    return list();
}

}  // namespace veltora::system
