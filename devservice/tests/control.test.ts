import assert from "node:assert/strict";
import { after, before, beforeEach, describe, test } from "node:test";
import { bearer, postJson, sendJson, signIn, startFixture, type Fixture } from "./helpers.js";

const kSecurity = { "X-Launcher-Script-Security": "ed25519-v1" };
const kHealth = "/health";

function runResult(deliveryId: string, overrides: Record<string, unknown> = {}) {
  return {
    delivery_id: deliveryId,
    status: "success",
    variant: "apply",
    duration_ms: 1234,
    exit_code: 0,
    launcher_version: "0.1.62",
    timed_out: false,
    success_marker_seen: true,
    diagnostic_code: "OK",
    error_text: "",
    started_at: "2026-06-01T12:00:00.000Z",
    finished_at: "2026-06-01T12:00:01.234Z",
    stdout_tail: "",
    stderr_tail: "",
    ...overrides,
  };
}

async function received(fx: Fixture, kind: string): Promise<{ script_id?: string; user_id: string | null; body: Record<string, unknown> }[]> {
  const res = await fetch(fx.at(`/__dev/received/${kind}`));
  assert.equal(res.status, 200);
  return ((await res.json()) as { items: { script_id?: string; user_id: string | null; body: Record<string, unknown> }[] }).items;
}

describe("reports and records", () => {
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

  async function deliveryOf(scriptId: string): Promise<string> {
    const res = await fetch(fx.at(`/api/launcher/scripts/${scriptId}/download?variant=apply`), { headers: { ...bearer(token), ...kSecurity } });
    assert.equal(res.status, 200);
    return res.headers.get("x-script-delivery-id")!;
  }

  test("run_results_progress_syncs_get_started_and_diagnostics_are_read_back", async () => {
    const deliveryId = await deliveryOf("uac");
    const auth = bearer(token);
    const progress = { delivery_id: deliveryId, variant: "apply", duration_ms: 5000, sequence: 2, phase: "script_running", stdout_tail: "step", stderr_tail: "" };
    assert.equal((await postJson(fx.at("/api/launcher/scripts/uac/run-progress"), progress, auth)).status, 200);
    assert.equal((await postJson(fx.at("/api/launcher/scripts/uac/run-result"), runResult(deliveryId), auth)).status, 200);
    const orphan = runResult("lsd_fromanearlierlife", { status: "failed", diagnostic_code: "SCRIPT_RUN_ORPHANED", exit_code: null, review_reason: "r" });
    assert.equal((await postJson(fx.at("/api/launcher/scripts/uac/run-result"), orphan, auth)).status, 200);
    const sync = { cpu: "Ryzen", gpu: "Radeon", ram_gb: 32, launcher_version: "0.1.62" };
    assert.equal((await postJson(fx.at("/api/launcher/hardware-sync"), sync, auth)).status, 200);
    const started = await sendJson("PATCH", fx.at("/api/launcher/me/get-started"), { passed: true }, auth);
    assert.deepEqual(await started.json(), { get_started_passed: true });
    const record = { source: "launcher", section: "launcher_runtime", severity: "info", error_code: "", message: "m", error_text: "", context: { event_name: "boot_started" } };
    assert.equal((await postJson(fx.at("/api/admin-logs/ingest"), record)).status, 200);

    const results = await received(fx, "run_results");
    assert.equal(results.length, 2);
    assert.equal(results[0]!.script_id, "uac");
    assert.deepEqual(results[0]!.body, { ...runResult(deliveryId), known_delivery: true });
    assert.equal(results[1]!.body.known_delivery, false);
    assert.deepEqual((await received(fx, "run_progress"))[0]!.body, { ...progress, known_delivery: true });
    assert.deepEqual((await received(fx, "hardware_syncs"))[0]!.body, sync);
    assert.deepEqual((await received(fx, "get_started"))[0]!.body, { passed: true });
    assert.deepEqual((await received(fx, "diagnostics"))[0]!.body, record);
    assert.equal((await received(fx, "deliveries"))[0]!.body.delivery_id, deliveryId);

    const me = (await (await fetch(fx.at("/__dev/me"))).json()) as { get_started_passed: boolean };
    assert.equal(me.get_started_passed, true);
    const all = (await (await fetch(fx.at("/__dev/received"))).json()) as Record<string, unknown[]>;
    assert.equal(all.run_results!.length, 2);
  });

  test("bad_reports_are_refused_and_not_stored", async () => {
    const deliveryId = await deliveryOf("uac");
    const auth = bearer(token);
    const cases: [string, unknown, number, RegExp][] = [
      ["uac/run-result", runResult(""), 400, /delivery_id is required/],
      ["uac/run-result", runResult(deliveryId, { status: "ok" }), 400, /status must be success or failed/],
      ["uac/run-result", runResult(deliveryId, { variant: "" }), 400, /variant must be apply or revert/],
      ["uac/run-result", runResult(deliveryId, { duration_ms: -1 }), 400, /duration_ms/],
      ["uac/run-result", runResult(deliveryId, { timed_out: "no" }), 400, /timed_out must be a boolean/],
      ["uac/run-result", runResult(deliveryId, { stdout_tail: 5 }), 400, /stdout_tail must be a string/],
      ["hags/run-result", runResult(deliveryId), 400, /another script/],
      ["uac/run-progress", { delivery_id: deliveryId, variant: "apply", phase: "x" }, 400, /sequence is required/],
      ["uac/run-progress", { delivery_id: deliveryId, variant: "apply", sequence: 1.5 }, 400, /sequence must be a whole number/],
    ];
    for (const [tail, body, status, detail] of cases) {
      const res = await postJson(fx.at(`/api/launcher/scripts/${tail}`), body, auth);
      assert.equal(res.status, status, `${tail} ${JSON.stringify(body)}`);
      assert.match(((await res.json()) as { detail: string }).detail, detail);
    }
    assert.equal((await received(fx, "run_results")).length, 0);
    assert.equal((await received(fx, "run_progress")).length, 0);
  });

  test("a_report_on_another_users_delivery_is_forbidden", async () => {
    const deliveryId = await deliveryOf("uac");
    await sendJson("PUT", fx.at("/__dev/me"), { user: { id: "200000000000000002", username: "other" } });
    const other = (await signIn(fx)).access_token;
    const res = await postJson(fx.at("/api/launcher/scripts/uac/run-result"), runResult(deliveryId), bearer(other));
    assert.equal(res.status, 403);
    assert.equal((await received(fx, "run_results")).length, 0);
  });

  test("control_sets_me_and_catalogue_as_the_heartbeat_shows_them", async () => {
    await sendJson("PUT", fx.at("/__dev/me"), { user: { username: "renamed" }, laptop_ignore: true });
    const catalog = await sendJson("PUT", fx.at("/__dev/catalog"), {
      scripts: [{ script_id: "only_one", category: "gpu", requires_reboot: true, behavior: "fail" }],
    });
    assert.equal(catalog.status, 200);
    const beat = (await (await fetch(fx.at("/api/launcher/heartbeat"), { headers: bearer(token) })).json()) as {
      me: { user: { username: string; id: string }; laptop_ignore: boolean };
      scripts: { scripts: Record<string, unknown>[] };
    };
    assert.equal(beat.me.user.username, "renamed");
    assert.equal(beat.me.user.id, "100000000000000001");
    assert.equal(beat.me.laptop_ignore, true);
    assert.deepEqual(beat.scripts.scripts, [
      {
        script_id: "only_one",
        label: "only_one",
        description: "only_one (dev catalogue).",
        category: "gpu",
        display_order: 0,
        effects: ["Writes a marker for only_one in the dev sandbox folder."],
        has_revert: true,
        revert_available: true,
        requires_reboot: true,
        reboot_note: "",
        enabled: true,
        file_present: true,
        available: true,
        timeout_seconds: 300,
      },
    ]);
    const body = await fetch(fx.at("/api/launcher/scripts/only_one/download?variant=apply"), { headers: { ...bearer(token), ...kSecurity } });
    assert.match(await body.text(), /exit 1/);

    const bad: [unknown, RegExp][] = [
      [{ scripts: "x" }, /scripts must be a list/],
      [{ scripts: [{ script_id: "" }] }, /scripts\[0\]\.script_id/],
      [{ scripts: [{ script_id: "a" }, { script_id: "a" }] }, /listed twice/],
      [{ scripts: [{ script_id: "a", enabled: "yes" }] }, /scripts\[0\]\.enabled must be a boolean/],
      [{ scripts: [{ script_id: "a", behavior: "explode" }] }, /behavior must be one of/],
    ];
    for (const [input, detail] of bad) {
      const res = await sendJson("PUT", fx.at("/__dev/catalog"), input);
      assert.equal(res.status, 400);
      assert.match(((await res.json()) as { detail: string }).detail, detail);
    }
  });

  test("reset_restores_defaults_and_forgets_sessions_and_records", async () => {
    await postJson(fx.at("/api/admin-logs/ingest"), { source: "launcher" });
    await sendJson("PUT", fx.at("/__dev/me"), { get_started_passed: true });
    await postJson(fx.at("/__dev/faults"), { path: kHealth, status: 500, count: 5 });
    await fetch(fx.at("/__dev/reset"), { method: "POST" });
    assert.equal((await received(fx, "diagnostics")).length, 0);
    assert.equal(((await (await fetch(fx.at("/__dev/me"))).json()) as { get_started_passed: boolean }).get_started_passed, false);
    assert.equal((await fetch(fx.at(kHealth))).status, 200);
    assert.equal((await fetch(fx.at("/api/launcher/heartbeat"), { headers: bearer(token) })).status, 401);
  });
});

describe("injected faults", () => {
  let fx: Fixture;
  before(async () => {
    fx = await startFixture();
  });
  beforeEach(async () => {
    await fetch(fx.at("/__dev/reset"), { method: "POST" });
  });
  after(() => fx.close());

  const addFault = async (fault: Record<string, unknown>) => {
    const res = await postJson(fx.at("/__dev/faults"), fault);
    assert.equal(res.status, 201, JSON.stringify(await res.clone().json()));
  };

  test("injected_503s_reach_the_next_requests_and_then_stop", async () => {
    await addFault({ path: kHealth, status: 503, count: 2 });
    const first = await fetch(fx.at(kHealth));
    assert.equal(first.status, 503);
    assert.deepEqual(await first.json(), { detail: "Injected failure (HTTP 503)." });
    assert.equal((await fetch(fx.at(kHealth))).status, 503);
    assert.equal((await fetch(fx.at(kHealth))).status, 200);
    assert.deepEqual(((await (await fetch(fx.at("/__dev/faults"))).json()) as { faults: unknown[] }).faults, []);
  });

  test("an_injected_delay_holds_the_next_request_and_is_used_up", async () => {
    await addFault({ path: kHealth, delay_ms: 400 });
    const started = Date.now();
    assert.equal((await fetch(fx.at(kHealth))).status, 200);
    assert.ok(Date.now() - started >= 350, "first request waited");
    assert.deepEqual(((await (await fetch(fx.at("/__dev/faults"))).json()) as { faults: unknown[] }).faults, []);
  });

  test("delay_then_status_and_custom_detail", async () => {
    await addFault({ path: "/api/launcher/auth/device/start", delay_ms: 100, status: 404, detail: "Gone fishing." });
    const res = await postJson(fx.at("/api/launcher/auth/device/start"), {});
    assert.equal(res.status, 404);
    assert.deepEqual(await res.json(), { detail: "Gone fishing." });
  });

  test("a_dropped_connection_fails_the_request_and_the_next_one_works", async () => {
    await addFault({ path: kHealth, drop: true });
    await assert.rejects(fetch(fx.at(kHealth)));
    assert.equal((await fetch(fx.at(kHealth))).status, 200);
  });

  test("faults_match_by_method_and_path_prefix", async () => {
    await addFault({ path: "/api/launcher/scripts/*", method: "post", status: 500 });
    assert.equal((await fetch(fx.at("/api/launcher/scripts/uac/download?variant=apply"))).status, 401, "GET not matched");
    assert.equal((await postJson(fx.at("/api/launcher/scripts/uac/run-result"), {})).status, 500);
    assert.equal((await postJson(fx.at("/api/launcher/scripts/uac/run-result"), {})).status, 401);
  });

  test("preflights_do_not_use_up_a_fault_and_failures_carry_cors_headers", async () => {
    await addFault({ path: "/api/admin-logs/ingest", status: 503 });
    const preflight = await fetch(fx.at("/api/admin-logs/ingest"), {
      method: "OPTIONS",
      headers: { Origin: "app://localhost", "Access-Control-Request-Method": "POST", "Access-Control-Request-Headers": "content-type" },
    });
    assert.equal(preflight.status, 204);
    const res = await postJson(fx.at("/api/admin-logs/ingest"), { source: "launcher" }, { Origin: "app://localhost" });
    assert.equal(res.status, 503);
    assert.equal(res.headers.get("access-control-allow-origin"), "app://localhost");
  });

  test("bad_fault_descriptions_are_refused", async () => {
    const cases: [Record<string, unknown>, RegExp][] = [
      [{ path: "health", status: 503 }, /path must start/],
      [{ path: "/__dev/reset", status: 503 }, /control API/],
      [{ path: kHealth }, /at least one of/],
      [{ path: kHealth, status: 200 }, /status must be a whole number from 400 to 599/],
      [{ path: kHealth, status: 503, drop: true }, /not both/],
      [{ path: kHealth, status: 503, count: 0 }, /count/],
    ];
    for (const [fault, detail] of cases) {
      const res = await postJson(fx.at("/__dev/faults"), fault);
      assert.equal(res.status, 400, JSON.stringify(fault));
      assert.match(((await res.json()) as { detail: string }).detail, detail);
    }
  });
});
