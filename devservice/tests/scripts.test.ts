import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { after, before, describe, test } from "node:test";
import { defaultCatalog } from "../src/catalog.js";
import { scriptBody, type Behavior, type Variant } from "../src/scriptBodies.js";

function filesUnder(root: string): string[] {
  const out: string[] = [];
  for (const entry of readdirSync(root, { withFileTypes: true, recursive: true })) {
    if (entry.isFile()) out.push(relative(root, join(entry.parentPath, entry.name)));
  }
  return out.sort();
}

describe("shell bodies", { skip: process.platform === "win32" }, () => {
  let root: string;
  before(() => {
    root = mkdtempSync(join(tmpdir(), "veltora-bodies-"));
  });
  after(() => rmSync(root, { recursive: true, force: true }));

  /** Runs a body as the launcher does: its own run dir, the three variables, state under a fake home. */
  function run(scriptId: string, variant: Variant, behavior: Behavior) {
    const home = join(root, "home");
    const runRoot = join(home, ".local", "state", "VeltoraLauncher", "script_runs");
    const runDir = join(runRoot, `lsd_${variant}${behavior}`);
    mkdirSync(runDir, { recursive: true });
    const scriptPath = join(runDir, `${scriptId}.sh`);
    writeFileSync(scriptPath, scriptBody(scriptId, variant, behavior, "sh"));
    const marker = join(runDir, "success.marker");
    const env: NodeJS.ProcessEnv = { PATH: process.env.PATH, HOME: home, VELTORA_SUCCESS_FILE: marker, VELTORA_RUN_ROOT: runRoot, VELTORA_RUN_DIR: runDir };
    const result = spawnSync("/bin/sh", [scriptPath], { cwd: runDir, env, encoding: "utf8" });
    const markerSeen = existsSync(marker);
    rmSync(runDir, { recursive: true, force: true });
    return { ...result, markerSeen, sandbox: join(home, ".local", "state", "VeltoraLauncher", "dev-sandbox") };
  }

  test("apply_and_revert_touch_only_the_sandbox_and_declare_success", () => {
    const applied = run("uac", "apply", "ok");
    assert.equal(applied.status, 0, applied.stderr);
    assert.equal(applied.markerSeen, true);
    assert.deepEqual(filesUnder(join(root, "home")), [".local/state/VeltoraLauncher/dev-sandbox/uac.applied"]);

    const reverted = run("uac", "revert", "ok");
    assert.equal(reverted.status, 0, reverted.stderr);
    assert.equal(reverted.markerSeen, true);
    assert.deepEqual(filesUnder(join(root, "home")), []);
  });

  test("behaviours_end_as_the_runner_should_classify_them", () => {
    const cases: [Behavior, number, boolean, RegExp, RegExp][] = [
      ["fail", 1, false, /simulating a failed step/, /\[ERROR\]/],
      ["no_marker", 0, false, /apply finished/, /^$/],
      ["warn", 0, true, /\[WARN\][\s\S]*optional_skipped=2 warnings=1/, /^$/],
    ];
    for (const [behavior, status, marker, stdout, stderr] of cases) {
      const result = run("cleanup", "apply", behavior);
      assert.equal(result.status, status, behavior);
      assert.equal(result.markerSeen, marker, behavior);
      assert.match(result.stdout, stdout, behavior);
      assert.match(result.stderr, stderr, behavior);
    }
  });

  test("the_sandbox_follows_LOCALAPPDATA_when_it_is_set", () => {
    const local = join(root, "localappdata");
    const runDir = join(root, "run");
    mkdirSync(runDir, { recursive: true });
    writeFileSync(join(runDir, "x.sh"), scriptBody("mouse", "apply", "ok", "sh"));
    const env = { PATH: process.env.PATH, HOME: join(root, "nohome"), LOCALAPPDATA: local, VELTORA_SUCCESS_FILE: join(runDir, "success.marker") };
    const result = spawnSync("/bin/sh", [join(runDir, "x.sh")], { cwd: runDir, env, encoding: "utf8" });
    assert.equal(result.status, 0, result.stderr);
    assert.deepEqual(filesUnder(local), ["VeltoraLauncher/dev-sandbox/mouse.applied"]);
    assert.equal(existsSync(join(root, "nohome")), false);
  });
});

describe("script bodies", () => {
  test("batch_bodies_use_crlf_and_write_the_marker_only_on_success", () => {
    const cases: [Behavior, boolean][] = [
      ["ok", true],
      ["warn", true],
      ["slow", true],
      ["fail", false],
      ["no_marker", false],
    ];
    for (const [behavior, writesMarker] of cases) {
      const text = scriptBody("hags", "apply", behavior, "bat").toString("utf8");
      assert.ok(text.split("\n").slice(0, -1).every((line) => line.endsWith("\r")), behavior);
      assert.equal(text.includes('> "%VELTORA_SUCCESS_FILE%" echo ok'), writesMarker, behavior);
      assert.match(text, /%LOCALAPPDATA%\\VeltoraLauncher\\dev-sandbox/);
    }
    assert.match(scriptBody("hags", "apply", "fail", "bat").toString("utf8"), /exit \/b 1/);
  });

  test("catalogue_ids_cannot_inject_script_syntax", () => {
    for (const flavor of ["sh", "bat"] as const) {
      const text = scriptBody('x"; rm -rf / & del C:\\ $(id) `id` %PATH%', "apply", "ok", flavor).toString("utf8");
      assert.ok(!/rm -rf \/|\$\(id\)|`id`|del C:|%PATH%/.test(text), flavor);
      assert.match(text, /xrmrfdelCididPATH/);
    }
  });
});

describe("dev catalogue", () => {
  const catalog = defaultCatalog();
  const byId = new Map(catalog.map((s) => [s.entry.script_id, s]));

  test("fills_every_page_and_list", () => {
    for (const category of ["start", "resources", "gpu", "game_profiles", "system", "network"]) {
      assert.ok(catalog.some((s) => s.entry.category === category), category);
    }
    const systemLists = [
      "appearance", "context_menu", "explorer", "start_widgets",
      "game_mode", "game_bar", "hags", "defender_gaming_exclusions", "overlay_disable", "vbs_core_isolation", "discord_performance_mode",
      "accessibility", "bcd_optimize", "disk", "kernel", "memory", "mmcss", "mouse", "telemetry", "usb_powersavings", "services", "windows_updates",
      "powerplan", "power_tweaks",
    ];
    for (const id of systemLists) assert.equal(byId.get(id)?.entry.category, "system", id);
    for (const id of ["restore_point", "corruption_check", "cleanup", "uac", "runtimes"]) assert.ok(byId.has(id), id);
    assert.ok(catalog.some((s) => s.entry.script_id.startsWith("nvidia_") && s.entry.category === "gpu"));
    assert.ok(catalog.some((s) => s.entry.script_id.startsWith("amd_") && s.entry.category === "gpu"));
    assert.equal(new Set(catalog.map((s) => s.entry.script_id)).size, catalog.length, "ids are unique");
  });

  test("covers_every_card_state", () => {
    const entries = catalog.map((s) => s.entry);
    assert.ok(entries.some((e) => e.requires_reboot));
    assert.ok(entries.some((e) => !e.has_revert));
    assert.ok(entries.some((e) => e.has_revert && !e.revert_available && e.available));
    assert.ok(entries.some((e) => !e.enabled));
    assert.ok(entries.some((e) => !e.file_present));
    assert.ok(entries.some((e) => e.file_present && !e.available));
    const slow = catalog.filter((s) => s.behavior === "slow");
    assert.equal(slow.length, 1);
    assert.ok(slow[0]!.entry.timeout_seconds > 40, "the slow script finishes within its time-out");
    assert.ok(catalog.some((s) => s.behavior === "fail" && s.entry.available));
  });
});
