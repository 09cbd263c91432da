import assert from "node:assert/strict";
import { after, before, beforeEach, describe, test } from "node:test";
import { bearer, sendJson, signIn, startFixture, type Fixture } from "./helpers.js";

const kLatest = "/api/launcher/updates/latest?channel=stable&platform=windows-x64&current_version=0.1.62";
const manifestFor = (version: string) => `/api/launcher/updater/windows-x64/latest?current_version=${version}`;

const kRelease = {
  has_update: true,
  mandatory: true,
  latest: {
    version: "0.1.70",
    notes: "Fixes.",
    download_url: "http://127.0.0.1:1/veltora-0.1.70-setup.exe",
    signature: "c2lnbmF0dXJl",
    sha256: "ab".repeat(32),
    file_size: 52428800,
    published_at: "2026-06-01T00:00:00Z",
  },
};

describe("updates", () => {
  let fx: Fixture;
  let token: string;
  before(async () => {
    fx = await startFixture();
  });
  beforeEach(async () => {
    await fetch(fx.at("/__dev/reset"), { method: "POST" });
    token = (await signIn(fx)).access_token;
  });
  after(() => fx.close());

  test("without_a_release_there_is_no_update_and_the_manifest_is_204", async () => {
    const res = await fetch(fx.at(kLatest), { headers: bearer(token) });
    assert.deepEqual(await res.json(), { has_update: false, mandatory: false, current_version: "0.1.62", latest: null });
    const manifest = await fetch(fx.at(manifestFor("0.1.62")));
    assert.equal(manifest.status, 204);
    assert.equal(await manifest.text(), "");
  });

  test("a_release_set_by_control_reaches_latest_heartbeat_and_manifest", async () => {
    assert.equal((await sendJson("PUT", fx.at("/__dev/update"), kRelease)).status, 200);
    const expected = { ...kRelease, current_version: "0.1.62", latest: { ...kRelease.latest, mandatory: true } };
    assert.deepEqual(await (await fetch(fx.at(kLatest), { headers: bearer(token) })).json(), expected);
    const beat = (await (await fetch(fx.at("/api/launcher/heartbeat?current_version=0.1.62"), { headers: bearer(token) })).json()) as {
      update: unknown;
    };
    assert.deepEqual(beat.update, expected);

    const manifest = await fetch(fx.at(manifestFor("0.1.62")));
    assert.equal(manifest.status, 200);
    assert.deepEqual(await manifest.json(), {
      version: "0.1.70",
      notes: "Fixes.",
      pub_date: "2026-06-01T00:00:00Z",
      url: kRelease.latest.download_url,
      signature: "c2lnbmF0dXJl",
      sha256: "ab".repeat(32),
      file_size: 52428800,
      mandatory: true,
    });
  });

  test("the_manifest_offers_only_a_newer_version", async () => {
    await sendJson("PUT", fx.at("/__dev/update"), kRelease);
    const cases: [string, number][] = [
      ["0.1.62", 200],
      ["0.1.69", 200],
      ["0.1.70", 204],
      ["0.2.0", 204],
      ["v1.0.0", 204],
    ];
    for (const [current, status] of cases) {
      assert.equal((await fetch(fx.at(manifestFor(current)))).status, status, current);
    }
  });

  test("clearing_the_release_and_bad_records", async () => {
    await sendJson("PUT", fx.at("/__dev/update"), kRelease);
    await fetch(fx.at("/__dev/update"), { method: "DELETE" });
    assert.equal((await fetch(fx.at(manifestFor("0.1.62")))).status, 204);

    const bad: [unknown, RegExp][] = [
      [{}, /has_update is required/],
      [{ has_update: true }, /latest is required/],
      [{ has_update: true, latest: { notes: "x" } }, /latest.version is required/],
      [{ has_update: true, latest: { version: "1.0.0", file_size: -5 } }, /file_size/],
    ];
    for (const [record, detail] of bad) {
      const res = await sendJson("PUT", fx.at("/__dev/update"), record);
      assert.equal(res.status, 400);
      assert.match(((await res.json()) as { detail: string }).detail, detail);
    }
  });
});
