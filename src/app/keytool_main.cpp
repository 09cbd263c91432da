// veltora-keytool: the build's trusted signing-key table and development signing.
//   key-table --settings <file> --out <header> [--dev-key <file>]
//       writes the key table header (only when its text changes); with --dev-key the
//       development key pair is created when missing and fills an empty "dev-local"
//   sign <script file> [--key <file>] [--script-id ID] [--delivery-id ID]
//        [--expires-in SECONDS] [--timeout SECONDS]
//       prints the delivery arguments of `launcher_run_script` as one JSON object
// Stands alone (libsodium and the JSON header only) because the core library is built
// from the header this tool writes.
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kDevKeyId = "dev-local";

struct Failure {
    std::string message;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure{path.string() + ": cannot be read"};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes through a temporary file so a reader never sees half a file.
void write_file(const fs::path& path, const std::string& text, fs::perms perms) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    const fs::path temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) throw Failure{temp.string() + ": cannot be written"};
        fs::permissions(temp, perms);
        out << text;
        if (!out.flush()) throw Failure{temp.string() + ": cannot be written"};
    }
    fs::rename(temp, path);
}

std::string to_base64(const unsigned char* bytes, std::size_t length) {
    std::string out(sodium_base64_encoded_len(length, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, length, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::vector<unsigned char> from_base64(const std::string& text, const std::string& what) {
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        throw Failure{what + " is not valid Base64"};
    out.resize(length);
    return out;
}

struct KeyPair {
    std::string key_id;
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
};

void create_dev_key(const fs::path& path) {
    unsigned char seed[crypto_sign_SEEDBYTES];
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
    randombytes_buf(seed, sizeof seed);
    crypto_sign_seed_keypair(public_key, secret_key, seed);
    Json file = Json::object();
    file["key_id"] = kDevKeyId;
    file["public_key"] = to_base64(public_key, sizeof public_key);
    file["secret_seed"] = to_base64(seed, sizeof seed);
    sodium_memzero(seed, sizeof seed);
    sodium_memzero(secret_key, sizeof secret_key);
    write_file(path, file.dump(2) + "\n", fs::perms::owner_read | fs::perms::owner_write);
    std::cerr << "veltora-keytool: created development signing key " << path.string() << "\n";
}

KeyPair load_key(const fs::path& path) {
    const std::string where = path.string();
    Json file = Json::parse(read_file(path), nullptr, false);
    if (!file.is_object() || !file.value("key_id", Json()).is_string() ||
        !file.value("public_key", Json()).is_string() || !file.value("secret_seed", Json()).is_string())
        throw Failure{where + ": expected {\"key_id\",\"public_key\",\"secret_seed\"} strings"};
    const auto seed = from_base64(file["secret_seed"].get<std::string>(), where + " secret_seed");
    if (seed.size() != crypto_sign_SEEDBYTES) throw Failure{where + ": secret_seed is not 32 bytes"};
    KeyPair pair;
    pair.key_id = file["key_id"].get<std::string>();
    crypto_sign_seed_keypair(pair.public_key, pair.secret_key, seed.data());
    if (to_base64(pair.public_key, sizeof pair.public_key) != file["public_key"].get<std::string>())
        throw Failure{where + ": public_key does not belong to secret_seed"};
    return pair;
}

// A C++ string literal of any bytes; octal escapes never swallow a following digit.
std::string cxx_literal(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (alnum || c == '+' || c == '/' || c == '=' || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
        }
    }
    return out + "\"";
}

int key_table(const std::map<std::string, std::string>& options) {
    if (!options.count("--settings") || !options.count("--out")) throw Failure{"key-table needs --settings and --out"};
    const fs::path settings_path = options.at("--settings");
    Json settings = Json::parse(read_file(settings_path), nullptr, false);
    const Json keys = settings.is_object() ? settings.value("signing_keys", Json()) : Json();
    if (!keys.is_object()) throw Failure{settings_path.string() + ": signing_keys must be an object"};

    std::optional<std::string> dev_public_key;
    if (options.count("--dev-key")) {
        const fs::path dev_key = options.at("--dev-key");
        if (!fs::exists(dev_key)) create_dev_key(dev_key);
        KeyPair pair = load_key(dev_key);
        dev_public_key = to_base64(pair.public_key, sizeof pair.public_key);
        sodium_memzero(pair.secret_key, sizeof pair.secret_key);
    }

    std::string header =
        "// Generated from the build-time settings (and the development key); do not edit.\n"
        "#pragma once\n\n#include <array>\n#include <string_view>\n\nnamespace veltora::settings {\n\n"
        "struct SigningKeySetting {\n    std::string_view key_id;\n    std::string_view public_key_base64;\n};\n\n";
    header += "inline constexpr std::array<SigningKeySetting, " + std::to_string(keys.size()) + "> kSigningKeys = {{\n";
    for (const auto& [key_id, value] : keys.items()) {
        if (!value.is_string()) throw Failure{settings_path.string() + ": signing_keys." + key_id + " must be a string"};
        std::string public_key = value.get<std::string>();
        if (key_id == kDevKeyId && public_key.empty() && dev_public_key) public_key = *dev_public_key;
        header += "    {" + cxx_literal(key_id) + ", " + cxx_literal(public_key) + "},\n";
    }
    header += "}};\n\n}  // namespace veltora::settings\n";

    // Rewritten only on change, so an unchanged table recompiles nothing.
    const fs::path out = options.at("--out");
    std::error_code ec;
    if (fs::exists(out, ec) && read_file(out) == header) return 0;
    write_file(out, header, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    return 0;
}

std::string utc_text(std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(instant);
    const auto day = floor<days>(seconds);
    const year_month_day date(day);
    const hh_mm_ss time(seconds - day);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return buffer;
}

std::uint64_t parse_count(const std::string& text, const std::string& option) {
    std::size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || text.empty() || text[0] == '-') throw Failure{option + " needs a whole number"};
    return value;
}

int sign(const fs::path& script, const std::map<std::string, std::string>& options) {
    const std::string payload = read_file(script);
    const fs::path key_path = options.count("--key") ? fs::path(options.at("--key")) : fs::path(VELTORA_DEV_KEY_FILE);
    KeyPair pair = load_key(key_path);

    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
    char digest_hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(digest_hex, sizeof digest_hex, digest, sizeof digest);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                         pair.secret_key);
    sodium_memzero(pair.secret_key, sizeof pair.secret_key);

    std::string delivery_id;
    if (options.count("--delivery-id")) {
        delivery_id = options.at("--delivery-id");
    } else {
        unsigned char random[8];
        randombytes_buf(random, sizeof random);
        char hex[sizeof random * 2 + 1];
        sodium_bin2hex(hex, sizeof hex, random, sizeof random);
        delivery_id = std::string("lsd_dev") + hex;
    }
    const std::uint64_t expires_in =
        options.count("--expires-in") ? parse_count(options.at("--expires-in"), "--expires-in") : 3600;

    Json args = Json::object();
    args["scriptId"] = options.count("--script-id") ? options.at("--script-id") : script.stem().string();
    args["scriptContentBase64"] =
        to_base64(reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
    args["deliveryId"] = delivery_id;
    args["expectedSha256"] = digest_hex;
    args["signature"] = to_base64(signature, sizeof signature);
    args["signatureAlgorithm"] = "ed25519-v1";
    args["signingKeyId"] = pair.key_id;
    args["expiresAt"] = utc_text(std::chrono::system_clock::now() + std::chrono::seconds(expires_in));
    if (options.count("--timeout")) args["timeoutSeconds"] = parse_count(options.at("--timeout"), "--timeout");
    std::cout << args.dump() << "\n";
    return 0;
}

int usage() {
    std::cerr << "usage: veltora-keytool key-table --settings <file> --out <header> [--dev-key <file>]\n"
                 "       veltora-keytool sign <script file> [--key <file>] [--script-id ID] [--delivery-id ID]\n"
                 "                            [--expires-in SECONDS] [--timeout SECONDS]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || sodium_init() < 0) return usage();
    const std::string mode = argv[1];
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) == 0) {
            if (i + 1 >= argc) return usage();
            options[arg] = argv[++i];
        } else {
            positional.push_back(arg);
        }
    }
    const auto only = [&options](std::initializer_list<std::string> known) {
        for (const auto& [name, value] : options) {
            if (std::find(known.begin(), known.end(), name) == known.end()) return false;
        }
        return true;
    };
    try {
        if (mode == "key-table" && positional.empty() && only({"--settings", "--out", "--dev-key"}))
            return key_table(options);
        if (mode == "sign" && positional.size() == 1 &&
            only({"--key", "--script-id", "--delivery-id", "--expires-in", "--timeout"}))
            return sign(positional[0], options);
        return usage();
    } catch (const Failure& failure) {
        std::cerr << "veltora-keytool: " << failure.message << "\n";
    } catch (const std::exception& e) {
        std::cerr << "veltora-keytool: " << e.what() << "\n";
    }
    return 1;
}
