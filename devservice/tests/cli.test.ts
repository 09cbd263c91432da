import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

const kMain = join(dirname(fileURLToPath(import.meta.url)), "..", "src", "main.js");

describe("start command", () => {
  let dir: string;
  before(() => {
    dir = mkdtempSync(join(tmpdir(), "veltora-cli-"));
  });
  after(() => rmSync(dir, { recursive: true, force: true }));

  test("prints_its_loopback_address_first_and_serves_until_stopped", async () => {
    const keyFile = join(dir, "dev-local.json");
    const child = spawn(process.execPath, [kMain, "--port", "0", "--flavor", "bat", "--auto-approve", "--quiet"], {
      env: { ...process.env, VELTORA_DEV_KEY_FILE: keyFile },
      stdio: ["ignore", "pipe", "inherit"],
    });
    try {
      const lines = createInterface({ input: child.stdout! })[Symbol.asyncIterator]();
      const first = (await lines.next()).value as string;
      const match = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(first);
      assert.ok(match, first);
      const health = await fetch(`${match[1]}/health`);
      assert.equal(health.status, 200);

      const start = (await (await fetch(`${match[1]}/api/launcher/auth/device/start`, { method: "POST", body: "{}" })).json()) as { device_code: string };
      const poll = () => fetch(`${match[1]}/api/launcher/auth/device/poll`, { method: "POST", body: JSON.stringify(start) }).then((r) => r.json());
      assert.deepEqual(await poll(), { status: "pending" });
      const approved = (await poll()) as { status: string; tokens: { access_token: string } };
      assert.equal(approved.status, "approved");

      const body = await fetch(`${match[1]}/api/launcher/scripts/uac/download?variant=apply`, {
        headers: { Authorization: `Bearer ${approved.tokens.access_token}`, "X-Launcher-Script-Security": "ed25519-v1" },
      });
      assert.match(await body.text(), /^@echo off\r\n/);
    } finally {
      const exited = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await exited;
    }
  });

  test("refuses_bad_options_with_usage", () => {
    const cases = [["--flavor", "ps1"], ["--port", "70000"], ["--port", "abc"], ["--bogus"]];
    for (const args of cases) {
      const result = spawnSync(process.execPath, [kMain, ...args], { encoding: "utf8", env: { ...process.env, VELTORA_DEV_KEY_FILE: join(dir, "k.json") } });
      assert.equal(result.status, 2, args.join(" "));
      assert.match(result.stderr, /usage: devservice/, args.join(" "));
    }
  });
});
