import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { rawRequest, startFixture, type Fixture } from "./helpers.js";

const kAllowed = ["app://localhost", "http://127.0.0.1:5173", "http://localhost:1420", "http://localhost"];
const kForeign = ["https://example.com", "http://127.0.0.1.example.com:80", "http://localhost.example:8080", "https://localhost:5173", "null", "app://evil"];

describe("cross-origin rules", () => {
  let fx: Fixture;
  before(async () => {
    fx = await startFixture();
  });
  after(() => fx.close());

  const preflight = (origin: string, headers: string) =>
    fetch(fx.at("/api/launcher/scripts/uac/download?variant=apply"), {
      method: "OPTIONS",
      headers: { Origin: origin, "Access-Control-Request-Method": "GET", "Access-Control-Request-Headers": headers },
    });

  test("preflights_from_the_page_origins_are_answered", async () => {
    for (const origin of kAllowed) {
      const res = await preflight(origin, "authorization,x-launcher-version,x-launcher-script-security,content-type");
      assert.equal(res.status, 204, origin);
      assert.equal(res.headers.get("access-control-allow-origin"), origin);
      assert.equal(res.headers.get("access-control-allow-headers"), "authorization, x-launcher-version, x-launcher-script-security, content-type");
      assert.match(res.headers.get("access-control-allow-methods") ?? "", /PATCH/);
    }
  });

  test("preflights_from_foreign_origins_or_for_other_headers_are_refused", async () => {
    for (const origin of kForeign) {
      const res = await preflight(origin, "authorization");
      assert.equal(res.status, 403, origin);
      assert.equal(res.headers.get("access-control-allow-origin"), null, origin);
    }
    assert.equal((await preflight("app://localhost", "authorization, x-other")).status, 403);
  });

  test("responses_name_only_allowed_origins_and_expose_the_delivery_headers", async () => {
    for (const origin of kAllowed) {
      const res = await fetch(fx.at("/health"), { headers: { Origin: origin } });
      assert.equal(res.headers.get("access-control-allow-origin"), origin);
      const exposed = (res.headers.get("access-control-expose-headers") ?? "").split(", ");
      for (const name of ["x-script-delivery-id", "x-script-sha256", "x-script-signature", "x-script-signature-algorithm", "x-script-signing-key-id", "x-script-expires-at"]) {
        assert.ok(exposed.includes(name), name);
      }
    }
    for (const origin of kForeign) {
      const res = await fetch(fx.at("/health"), { headers: { Origin: origin } });
      assert.equal(res.status, 200);
      assert.equal(res.headers.get("access-control-allow-origin"), null, origin);
    }
  });

  test("control_api_and_approval_form_answer_only_loopback_callers", async () => {
    const url = fx.at("/__dev/reset");
    const port = String(fx.service.port);
    const cases: [Record<string, string>, number][] = [
      [{}, 200],
      [{ Origin: "http://localhost:5173" }, 200],
      [{ Origin: "https://example.com" }, 403],
      [{ Host: `rebound.example.com:${port}` }, 403],
      [{ Host: `localhost:${port}` }, 200],
    ];
    for (const [headers, status] of cases) {
      assert.equal((await rawRequest(url, "POST", headers)).status, status, JSON.stringify(headers));
    }
    const form = await rawRequest(fx.at("/verify"), "POST", { Origin: "https://example.com", "Content-Type": "application/x-www-form-urlencoded" }, "user_code=AAAA-BBBB&decision=approve");
    assert.equal(form.status, 403);
  });
});
