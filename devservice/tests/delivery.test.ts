import assert from "node:assert/strict";
import { createHash, createPublicKey, verify } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { startDevService } from "../src/server.js";
import { bearer, fakeClock, sendJson, signIn, startFixture, type Fixture } from "./helpers.js";

const kSecurity = { "X-Launcher-Script-Security": "ed25519-v1", "X-Launcher-Version": "0.1.62" };

function publicKeyFromFile(path: string) {
  const record = JSON.parse(readFileSync(path, "utf8")) as { public_key: string };
  const raw = Buffer.from(record.public_key, "base64");
  return createPublicKey({ key: { kty: "OKP", crv: "Ed25519", x: raw.toString("base64url") }, format: "jwk" });
}

describe("script downloads", () => {
  const clock = fakeClock(Date.parse("2026-06-01T12:00:00.000Z"));
  let fx: Fixture;
  let token: string;
  before(async () => {
    fx = await startFixture({ now: clock.now });
    token = (await signIn(fx)).access_token;
  });
  after(() => fx.close());

  const download = (path: string, headers: Record<string, string> = kSecurity) =>
    fetch(fx.at(path), { headers: { ...bearer(token), ...headers } });

  test("downloaded_delivery_verifies_against_the_dev_public_key", async () => {
    const res = await download("/api/launcher/scripts/uac/download?variant=apply");
    assert.equal(res.status, 200);
    const body = Buffer.from(await res.arrayBuffer());
    const header = (name: string) => res.headers.get(name) ?? "";

    assert.equal(header("x-script-sha256"), createHash("sha256").update(body).digest("hex"));
    const signature = Buffer.from(header("x-script-signature"), "base64");
    assert.equal(signature.length, 64);
    const key = publicKeyFromFile(join(fx.dir, "keys", "dev-local.json"));
    assert.ok(verify(null, body, key, signature), "signature over the body bytes");
    assert.ok(!verify(null, Buffer.from(body.toString("base64")), key, signature), "not over the Base64 text");

    assert.match(header("x-script-delivery-id"), /^lsd_[A-Za-z0-9]+$/);
    assert.equal(header("x-script-signature-algorithm"), "ed25519-v1");
    assert.equal(header("x-script-signing-key-id"), "dev-local");
    assert.equal(header("x-script-expires-at"), "2026-06-01T12:10:00.000Z");
  });

  test("each_download_is_a_new_delivery_and_revert_has_its_own_body", async () => {
    const a = await download("/api/launcher/scripts/uac/download?variant=apply");
    const b = await download("/api/launcher/scripts/uac/download?variant=apply");
    const revert = await download("/api/launcher/scripts/uac/download?variant=revert");
    assert.notEqual(a.headers.get("x-script-delivery-id"), b.headers.get("x-script-delivery-id"));
    assert.equal(a.headers.get("x-script-sha256"), b.headers.get("x-script-sha256"));
    assert.notEqual(revert.headers.get("x-script-sha256"), a.headers.get("x-script-sha256"));
    assert.match(await revert.text(), /rm -f/);
  });

  test("percent_encoded_script_ids_are_decoded", async () => {
    await sendJson("PUT", fx.at("/__dev/catalog"), { scripts: [{ script_id: "odd id/x", category: "network" }] });
    try {
      const res = await download(`/api/launcher/scripts/${encodeURIComponent("odd id/x")}/download?variant=apply`);
      assert.equal(res.status, 200);
      assert.match(await res.text(), /oddidx: apply started/);
    } finally {
      await fetch(fx.at("/__dev/reset"), { method: "POST" });
      token = (await signIn(fx)).access_token;
    }
  });

  test("downloads_that_cannot_be_served_are_refused", async () => {
    const cases: [string, Record<string, string>, number, string][] = [
      ["uac/download?variant=apply", { "X-Launcher-Version": "0.1.62" }, 400, "X-Launcher-Script-Security must be ed25519-v1."],
      ["uac/download?variant=apply", { "X-Launcher-Script-Security": "ED25519-V1" }, 400, "X-Launcher-Script-Security must be ed25519-v1."],
      ["uac/download", kSecurity, 400, "variant must be apply or revert."],
      ["uac/download?variant=both", kSecurity, 400, "variant must be apply or revert."],
      ["no_such_script/download?variant=apply", kSecurity, 404, "Script not found."],
      ["defender_gaming_exclusions/download?variant=apply", kSecurity, 404, "Script file is not available."],
      ["discord_performance_mode/download?variant=apply", kSecurity, 404, "Script file is not available."],
      ["runtimes/download?variant=revert", kSecurity, 404, "Revert file is not available."],
      ["services/download?variant=revert", kSecurity, 404, "Revert file is not available."],
      ["%E0%A4%A/download?variant=apply", kSecurity, 400, "Script id is not valid percent-encoding."],
    ];
    for (const [tail, headers, status, detail] of cases) {
      const res = await download(`/api/launcher/scripts/${tail}`, headers);
      assert.equal(res.status, status, tail);
      assert.deepEqual(await res.json(), { detail }, tail);
    }
  });
});

describe("dev key file", () => {
  let dir: string;
  before(() => {
    dir = mkdtempSync(join(tmpdir(), "veltora-devkey-"));
  });
  after(() => rmSync(dir, { recursive: true, force: true }));

  test("missing_key_file_is_created_private_and_reused_on_the_next_start", async () => {
    const path = join(dir, "nested", "keys", "dev-local.json");
    const first = await startDevService({ port: 0, keyFile: path });
    await first.close();
    const record = JSON.parse(readFileSync(path, "utf8")) as Record<string, string>;
    assert.deepEqual(Object.keys(record), ["key_id", "public_key", "secret_seed"]);
    assert.equal(record.key_id, "dev-local");
    assert.equal(Buffer.from(record.public_key!, "base64").length, 32);
    assert.equal(Buffer.from(record.secret_seed!, "base64").length, 32);
    assert.equal(first.key.publicKey, record.public_key);
    if (process.platform !== "win32") assert.equal(statSync(path).mode & 0o777, 0o600);

    const second = await startDevService({ port: 0, keyFile: path });
    await second.close();
    assert.equal(second.key.publicKey, record.public_key);
  });

  test("a_key_file_made_elsewhere_signs_with_its_seed", async () => {
    // RFC 8032 test vector 1: this seed has exactly this public key.
    const path = join(dir, "vector.json");
    const seed = Buffer.from("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60", "hex");
    const pub = Buffer.from("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "hex");
    writeFileSync(path, JSON.stringify({ key_id: "dev-local", public_key: pub.toString("base64"), secret_seed: seed.toString("base64") }));
    const service = await startDevService({ port: 0, keyFile: path });
    await service.close();
    assert.equal(service.key.publicKey, pub.toString("base64"));
  });

  test("a_broken_key_file_stops_the_start_and_is_left_alone", async () => {
    const other = Buffer.alloc(32, 7).toString("base64");
    const cases: [string, string, RegExp][] = [
      ["not-json.json", "{", /could not be read/],
      ["wrong-id.json", JSON.stringify({ key_id: "prod", public_key: other, secret_seed: other }), /key_id/],
      ["short.json", JSON.stringify({ key_id: "dev-local", public_key: "AAAA", secret_seed: other }), /public_key/],
      ["mismatch.json", JSON.stringify({ key_id: "dev-local", public_key: other, secret_seed: other }), /does not belong/],
    ];
    for (const [name, text, message] of cases) {
      const path = join(dir, name);
      writeFileSync(path, text);
      await assert.rejects(startDevService({ port: 0, keyFile: path }), (error: Error) => {
        assert.match(error.message, message, name);
        assert.ok(error.message.includes(path), name);
        return true;
      });
      assert.equal(readFileSync(path, "utf8"), text, name);
    }
  });
});
