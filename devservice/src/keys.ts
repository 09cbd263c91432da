// The dev-local signing key: loaded from the git-ignored key file, created there when missing.
import { createPrivateKey, createPublicKey, generateKeyPairSync, randomBytes, type KeyObject } from "node:crypto";
import { existsSync, linkSync, mkdirSync, readFileSync, unlinkSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const kDevKeyId = "dev-local";
export const kKeyFileEnv = "VELTORA_DEV_KEY_FILE";

export interface DevKey {
  keyId: string;
  /** Base64 of the raw 32-byte Ed25519 public key. */
  publicKey: string;
  privateKey: KeyObject;
  path: string;
}

// PKCS#8 wrapping of a raw Ed25519 seed (RFC 8410): a fixed 16-byte prefix followed by the seed.
const kPkcs8Ed25519Prefix = Buffer.from("302e020100300506032b657004220420", "hex");

/** `<repo root>/.dev/keys/dev-local.json`; the package sits at `<repo root>/devservice`. */
export function defaultKeyFilePath(): string {
  const here = dirname(fileURLToPath(import.meta.url));
  let dir = here;
  while (!existsSync(join(dir, "package.json"))) {
    const parent = dirname(dir);
    if (parent === dir) return resolve(here, "..", "..", "..", ".dev", "keys", "dev-local.json");
    dir = parent;
  }
  return resolve(dir, "..", ".dev", "keys", "dev-local.json");
}

export function keyFilePathFrom(option: string | undefined, env: NodeJS.ProcessEnv = process.env): string {
  if (option && option.trim() !== "") return resolve(option.trim());
  const fromEnv = env[kKeyFileEnv];
  if (fromEnv && fromEnv.trim() !== "") return resolve(fromEnv.trim());
  return defaultKeyFilePath();
}

function privateKeyFromSeed(seed: Buffer): KeyObject {
  return createPrivateKey({ key: Buffer.concat([kPkcs8Ed25519Prefix, seed]), format: "der", type: "pkcs8" });
}

function rawPublicKey(privateKey: KeyObject): Buffer {
  const jwk = createPublicKey(privateKey).export({ format: "jwk" });
  return Buffer.from(jwk.x ?? "", "base64url");
}

function rawSeed(privateKey: KeyObject): Buffer {
  const jwk = privateKey.export({ format: "jwk" });
  return Buffer.from(jwk.d ?? "", "base64url");
}

// Strict: canonical standard Base64 of exactly `length` bytes, as the launcher's own decoder demands.
function decodeExact(text: unknown, length: number, field: string): Buffer {
  if (typeof text !== "string") throw new Error(`${field} is missing`);
  const bytes = Buffer.from(text, "base64");
  if (bytes.length !== length || bytes.toString("base64") !== text) {
    throw new Error(`${field} is not canonical Base64 of ${length} bytes`);
  }
  return bytes;
}

function parseKeyFile(path: string): DevKey {
  let parsed: unknown;
  try {
    parsed = JSON.parse(readFileSync(path, "utf8"));
  } catch (error) {
    throw new Error(`Dev key file ${path} could not be read: ${(error as Error).message}`);
  }
  try {
    if (typeof parsed !== "object" || parsed === null) throw new Error("it is not a JSON object");
    const record = parsed as Record<string, unknown>;
    if (record.key_id !== kDevKeyId) throw new Error(`key_id is not "${kDevKeyId}"`);
    const publicKey = decodeExact(record.public_key, 32, "public_key");
    const privateKey = privateKeyFromSeed(decodeExact(record.secret_seed, 32, "secret_seed"));
    if (!rawPublicKey(privateKey).equals(publicKey)) throw new Error("public_key does not belong to secret_seed");
    return { keyId: kDevKeyId, publicKey: publicKey.toString("base64"), privateKey, path };
  } catch (error) {
    throw new Error(`Dev key file ${path} is invalid: ${(error as Error).message}`);
  }
}

/**
 * Loads the key file, creating it first when missing. Creation is atomic and never replaces a file
 * that appeared meanwhile (the native build may create the same file at the same time).
 */
export function loadOrCreateDevKey(path: string): DevKey {
  if (!existsSync(path)) {
    mkdirSync(dirname(path), { recursive: true, mode: 0o700 });
    const { privateKey } = generateKeyPairSync("ed25519");
    const record = {
      key_id: kDevKeyId,
      public_key: rawPublicKey(privateKey).toString("base64"),
      secret_seed: rawSeed(privateKey).toString("base64"),
    };
    const temp = `${path}.${process.pid}.${randomBytes(6).toString("hex")}.tmp`;
    writeFileSync(temp, `${JSON.stringify(record)}\n`, { mode: 0o600, flag: "wx" });
    try {
      linkSync(temp, path);
    } catch (error) {
      if ((error as NodeJS.ErrnoException).code !== "EEXIST") throw error;
    } finally {
      unlinkSync(temp);
    }
  }
  return parseKeyFile(path);
}
