import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { bearer, fakeClock, postJson, sendJson, signIn, startFixture, type Fixture, type Tokens } from "./helpers.js";

const kHeartbeat = "/api/launcher/heartbeat?channel=stable&platform=windows-x64&current_version=0.1.62";

async function startDevice(fx: Fixture): Promise<{ device_code: string; user_code: string; verification_uri_complete: string }> {
  const res = await postJson(fx.at("/api/launcher/auth/device/start"), { device_name: "Veltora Launcher (Win32)", platform: "windows-x64" });
  assert.equal(res.status, 200);
  return (await res.json()) as { device_code: string; user_code: string; verification_uri_complete: string };
}

async function poll(fx: Fixture, deviceCode: string): Promise<{ status: number; body: { status?: string; tokens?: Tokens; detail?: string } }> {
  const res = await postJson(fx.at("/api/launcher/auth/device/poll"), { device_code: deviceCode });
  return { status: res.status, body: (await res.json()) as { status?: string; tokens?: Tokens } };
}

async function refresh(fx: Fixture, refreshToken: string): Promise<Response> {
  return postJson(fx.at("/api/launcher/auth/refresh"), { refresh_token: refreshToken, device_name: "x", platform: "windows-x64" });
}

describe("device sign-in", () => {
  let fx: Fixture;
  before(async () => {
    fx = await startFixture();
  });
  after(() => fx.close());

  test("approved_device_code_gives_tokens_that_refresh_rotates_and_heartbeat_accepts", async () => {
    const start = await startDevice(fx);
    assert.match(start.user_code, /^[A-Z2-9]{4}-[A-Z2-9]{4}$/);
    assert.equal(start.verification_uri_complete, fx.at(`/verify?user_code=${start.user_code}`));
    assert.deepEqual((await poll(fx, start.device_code)).body, { status: "pending" });

    const approve = await postJson(fx.at("/__dev/device/approve"), { user_code: start.user_code });
    assert.equal(approve.status, 200);
    const approved = await poll(fx, start.device_code);
    assert.equal(approved.body.status, "approved");
    const first = approved.body.tokens!;
    assert.ok(first.access_token && first.refresh_token);

    const rotated = await refresh(fx, first.refresh_token);
    assert.equal(rotated.status, 200);
    const second = ((await rotated.json()) as { tokens: Tokens }).tokens;
    assert.notEqual(second.refresh_token, first.refresh_token);
    assert.notEqual(second.access_token, first.access_token);

    const reused = await refresh(fx, first.refresh_token);
    assert.equal(reused.status, 401);
    assert.equal(typeof ((await reused.json()) as { detail: unknown }).detail, "string");

    const beat = await fetch(fx.at(kHeartbeat), { headers: bearer(second.access_token) });
    assert.equal(beat.status, 200);
    const body = (await beat.json()) as {
      me: { user: { id: string; username: string } };
      scripts: { scripts: { script_id: string }[] };
      update: { has_update: boolean; current_version: string };
    };
    assert.match(body.me.user.id, /^\d+$/);
    assert.ok(body.me.user.username.length > 0);
    assert.ok(body.scripts.scripts.length > 20);
    assert.equal(body.update.has_update, false);
    assert.equal(body.update.current_version, "0.1.62");
  });

  test("tokens_are_handed_out_once_per_device_code", async () => {
    const start = await startDevice(fx);
    await postJson(fx.at("/__dev/device/approve"), {});
    assert.equal((await poll(fx, start.device_code)).body.status, "approved");
    assert.equal((await poll(fx, start.device_code)).status, 404);
  });

  test("denied_device_code_polls_as_denied_and_cannot_be_approved_later", async () => {
    const start = await startDevice(fx);
    assert.equal((await postJson(fx.at("/__dev/device/deny"), { user_code: start.user_code })).status, 200);
    assert.deepEqual((await poll(fx, start.device_code)).body, { status: "denied" });
    assert.equal((await postJson(fx.at("/__dev/device/approve"), { user_code: start.user_code })).status, 409);
  });

  test("verification_page_offers_approve_and_deny_and_its_form_approves", async () => {
    const start = await startDevice(fx);
    const page = await fetch(start.verification_uri_complete);
    assert.equal(page.status, 200);
    const html = await page.text();
    assert.match(html, />Approve</);
    assert.match(html, />Deny</);

    const form = await fetch(fx.at("/verify"), {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded", Origin: fx.service.url },
      body: new URLSearchParams({ user_code: start.user_code, decision: "approve" }).toString(),
    });
    assert.equal(form.status, 200);
    assert.equal((await poll(fx, start.device_code)).body.status, "approved");
  });

  test("verification_page_escapes_the_code_it_echoes", async () => {
    const res = await fetch(fx.at(`/verify?user_code=${encodeURIComponent("<script>x</script>")}`));
    assert.equal(res.status, 404);
    assert.doesNotMatch(await res.text(), /<script>/);
  });

  test("logout_revokes_the_session_for_refresh_and_access", async () => {
    const tokens = await signIn(fx);
    assert.equal((await postJson(fx.at("/api/launcher/auth/logout"), { refresh_token: tokens.refresh_token })).status, 200);
    assert.equal((await refresh(fx, tokens.refresh_token)).status, 401);
    assert.equal((await fetch(fx.at(kHeartbeat), { headers: bearer(tokens.access_token) })).status, 401);
    // An unknown token gets the same answer, so logout reveals nothing.
    assert.equal((await postJson(fx.at("/api/launcher/auth/logout"), { refresh_token: "vrt_unknown" })).status, 200);
  });

  test("control_expiry_makes_access_tokens_401_until_a_refresh", async () => {
    const tokens = await signIn(fx);
    await postJson(fx.at("/__dev/tokens/expire"), {});
    const expired = await fetch(fx.at(kHeartbeat), { headers: bearer(tokens.access_token) });
    assert.equal(expired.status, 401);
    assert.deepEqual(await expired.json(), { detail: "Access token expired." });
    const renewed = ((await (await refresh(fx, tokens.refresh_token)).json()) as { tokens: Tokens }).tokens;
    assert.equal((await fetch(fx.at(kHeartbeat), { headers: bearer(renewed.access_token) })).status, 200);

    await postJson(fx.at("/__dev/tokens/expire"), { revoke_refresh: true });
    assert.equal((await refresh(fx, renewed.refresh_token)).status, 401);
  });

  test("bad_input_is_refused_with_a_detail_naming_the_problem", async () => {
    const cases: [string, string, string, number, RegExp][] = [
      ["POST", "/api/launcher/auth/device/poll", "{not json", 400, /not valid JSON/],
      ["POST", "/api/launcher/auth/device/poll", "[1]", 400, /JSON object/],
      ["POST", "/api/launcher/auth/device/poll", "{}", 400, /device_code is required/],
      ["POST", "/api/launcher/auth/device/poll", '{"device_code":"dvc_nope"}', 404, /Unknown device code/],
      ["POST", "/api/launcher/auth/device/start", '{"device_name":7}', 400, /device_name must be a string/],
      ["POST", "/api/launcher/auth/refresh", '{"refresh_token":""}', 400, /refresh_token is required/],
      ["POST", "/api/launcher/auth/refresh", '{"refresh_token":"vrt_forged"}', 401, /invalid or has been revoked/],
      ["GET", "/api/launcher/auth/refresh", "", 405, /Method not allowed/],
      ["GET", "/api/launcher/nothing-here", "", 404, /Not found/],
    ];
    for (const [method, path, body, status, detail] of cases) {
      const res = await fetch(fx.at(path), { method, headers: { "Content-Type": "application/json" }, body: method === "GET" ? undefined : body });
      assert.equal(res.status, status, `${method} ${path} ${body}`);
      assert.match(((await res.json()) as { detail: string }).detail, detail, `${method} ${path} ${body}`);
    }
  });

  test("every_bearer_endpoint_refuses_a_missing_or_unknown_token", async () => {
    const endpoints: [string, string][] = [
      ["GET", kHeartbeat],
      ["POST", "/api/launcher/hardware-sync"],
      ["PATCH", "/api/launcher/me/get-started"],
      ["GET", "/api/launcher/scripts/uac/download?variant=apply"],
      ["POST", "/api/launcher/scripts/uac/run-result"],
      ["POST", "/api/launcher/scripts/uac/run-progress"],
      ["GET", "/api/launcher/updates/latest?channel=stable&platform=windows-x64&current_version=0.1.62"],
    ];
    for (const [method, path] of endpoints) {
      for (const [headers, detail] of [
        [{}, "Missing bearer token."],
        [bearer("vat_forged"), "Invalid access token."],
        [{ Authorization: "Basic dXNlcjpwYXNz" }, "Missing bearer token."],
      ] as [Record<string, string>, string][]) {
        const res = method === "GET" ? await fetch(fx.at(path), { headers }) : await sendJson(method, fx.at(path), {}, headers);
        assert.equal(res.status, 401, `${method} ${path}`);
        assert.deepEqual(await res.json(), { detail }, `${method} ${path}`);
      }
    }
  });
});

describe("sign-in with time", () => {
  test("auto_approve_approves_at_the_first_poll", async () => {
    const fx = await startFixture({ autoApprove: true });
    try {
      const start = await startDevice(fx);
      assert.equal((await poll(fx, start.device_code)).body.status, "pending");
      assert.equal((await poll(fx, start.device_code)).body.status, "approved");
    } finally {
      await fx.close();
    }
  });

  test("device_codes_and_access_tokens_expire_on_the_clock", async () => {
    const clock = fakeClock();
    const fx = await startFixture({ now: clock.now, accessTtlSeconds: 60, deviceTtlSeconds: 600 });
    try {
      const stale = await startDevice(fx);
      const tokens = await signIn(fx);
      clock.advance(60_000);
      assert.equal((await fetch(fx.at(kHeartbeat), { headers: bearer(tokens.access_token) })).status, 401);
      const renewed = ((await (await refresh(fx, tokens.refresh_token)).json()) as { tokens: Tokens }).tokens;
      assert.equal((await fetch(fx.at(kHeartbeat), { headers: bearer(renewed.access_token) })).status, 200);

      clock.advance(541_000);
      assert.deepEqual((await poll(fx, stale.device_code)).body, { status: "expired" });
      assert.equal((await postJson(fx.at("/__dev/device/approve"), { user_code: stale.user_code })).status, 410);
    } finally {
      await fx.close();
    }
  });
});
