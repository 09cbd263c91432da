// Bodies of the dev catalogue's scripts. They only touch a sandbox folder under the user's local state
// folder, so running every tweak in a demo leaves the machine as it was.
export type Flavor = "sh" | "bat";
export type Variant = "apply" | "revert";
export type Behavior = "ok" | "warn" | "slow" | "fail" | "no_marker";

export const kBehaviors: readonly Behavior[] = ["ok", "warn", "slow", "fail", "no_marker"];
export const kSlowSteps = 40;
export const kSandboxFolder = "dev-sandbox";

export function hostFlavor(): Flavor {
  return process.platform === "win32" ? "bat" : "sh";
}

// Only letters, digits and "_" reach the script text, so no catalogue id can inject shell or batch syntax.
export function safeScriptName(scriptId: string): string {
  const cleaned = scriptId.replace(/[^A-Za-z0-9_]/g, "");
  return cleaned === "" ? "script" : cleaned;
}

export function scriptBody(scriptId: string, variant: Variant, behavior: Behavior, flavor: Flavor): Buffer {
  const name = safeScriptName(scriptId);
  const text = flavor === "sh" ? shellBody(name, variant, behavior) : batchBody(name, variant, behavior);
  return Buffer.from(text, "utf8");
}

function shellBody(name: string, variant: Variant, behavior: Behavior): string {
  const lines = [
    "#!/bin/sh",
    `# Veltora dev catalogue: ${name} (${variant}, ${behavior}). Changes only files in the dev sandbox.`,
    "set -eu",
    'state_home="${LOCALAPPDATA:-${XDG_STATE_HOME:-${HOME:?HOME is not set}/.local/state}}"',
    `sandbox="$state_home/VeltoraLauncher/${kSandboxFolder}"`,
    'mkdir -p "$sandbox"',
    `echo "[veltora-dev] ${name}: ${variant} started"`,
  ];
  if (behavior === "fail") {
    lines.push(
      `echo "[veltora-dev] ${name}: simulating a failed step"`,
      `echo "[ERROR] ${name}: this dev script fails on purpose" >&2`,
      "exit 1",
    );
    return `${lines.join("\n")}\n`;
  }
  if (behavior === "slow") {
    lines.push(
      "i=1",
      `while [ "$i" -le ${kSlowSteps} ]; do`,
      `  echo "[veltora-dev] ${name}: step $i/${kSlowSteps}"`,
      "  sleep 1",
      "  i=$((i + 1))",
      "done",
    );
  }
  if (variant === "apply") {
    lines.push(`date -u +%Y-%m-%dT%H:%M:%SZ > "$sandbox/${name}.applied"`);
  } else {
    lines.push(`rm -f "$sandbox/${name}.applied"`);
  }
  if (behavior === "warn") {
    lines.push(
      `echo "[WARN] ${name}: 2 optional steps were skipped in the dev sandbox"`,
      'echo "SUMMARY required_failed=0 optional_skipped=2 warnings=1"',
    );
  }
  lines.push(`echo "[veltora-dev] ${name}: ${variant} finished"`);
  if (behavior !== "no_marker") lines.push('echo ok > "$VELTORA_SUCCESS_FILE"');
  lines.push("exit 0");
  return `${lines.join("\n")}\n`;
}

// cmd.exe wants CRLF line ends; `ping` stands in for a one-second sleep because `timeout` refuses
// to run without a console.
function batchBody(name: string, variant: Variant, behavior: Behavior): string {
  const lines = [
    "@echo off",
    `rem Veltora dev catalogue: ${name} (${variant}, ${behavior}). Changes only files in the dev sandbox.`,
    "setlocal",
    `set "SANDBOX=%LOCALAPPDATA%\\VeltoraLauncher\\${kSandboxFolder}"`,
    'if not exist "%SANDBOX%" mkdir "%SANDBOX%"',
    `echo [veltora-dev] ${name}: ${variant} started`,
  ];
  if (behavior === "fail") {
    lines.push(
      `echo [veltora-dev] ${name}: simulating a failed step`,
      `echo [ERROR] ${name}: this dev script fails on purpose 1>&2`,
      "exit /b 1",
    );
    return `${lines.join("\r\n")}\r\n`;
  }
  if (behavior === "slow") {
    lines.push(
      `for /L %%i in (1,1,${kSlowSteps}) do (`,
      `  echo [veltora-dev] ${name}: step %%i/${kSlowSteps}`,
      "  ping -n 2 127.0.0.1 >nul",
      ")",
    );
  }
  if (variant === "apply") {
    lines.push(`> "%SANDBOX%\\${name}.applied" echo %DATE% %TIME%`);
  } else {
    lines.push(`if exist "%SANDBOX%\\${name}.applied" del /q "%SANDBOX%\\${name}.applied"`);
  }
  if (behavior === "warn") {
    lines.push(
      `echo [WARN] ${name}: 2 optional steps were skipped in the dev sandbox`,
      "echo SUMMARY required_failed=0 optional_skipped=2 warnings=1",
    );
  }
  lines.push(`echo [veltora-dev] ${name}: ${variant} finished`);
  if (behavior !== "no_marker") lines.push('> "%VELTORA_SUCCESS_FILE%" echo ok');
  lines.push("exit /b 0");
  return `${lines.join("\r\n")}\r\n`;
}
