// The dev catalogue: enough scripts to fill every tweak page and every state a card can show.
import { HttpError, isObject, type JsonObject } from "./http.js";
import { kBehaviors, type Behavior } from "./scriptBodies.js";

export interface CatalogEntry {
  script_id: string;
  label: string;
  description: string;
  category: string;
  display_order: number;
  effects: string[];
  has_revert: boolean;
  revert_available: boolean;
  requires_reboot: boolean;
  reboot_note: string;
  enabled: boolean;
  file_present: boolean;
  available: boolean;
  timeout_seconds: number;
}

/** A catalogue entry plus how its dev body behaves; the behaviour is never sent to the launcher. */
export interface CatalogScript {
  entry: CatalogEntry;
  behavior: Behavior;
}

type Seed = Partial<CatalogEntry> & { script_id: string; label: string; category: string; behavior?: Behavior };

function script(seed: Seed, order: number): CatalogScript {
  const hasRevert = seed.has_revert ?? true;
  return {
    behavior: seed.behavior ?? "ok",
    // Keys in the order the launcher documents them.
    entry: {
      script_id: seed.script_id,
      label: seed.label,
      description: seed.description ?? `${seed.label} (dev catalogue).`,
      category: seed.category,
      display_order: seed.display_order ?? order,
      effects: seed.effects ?? [`Writes a marker for ${seed.script_id} in the dev sandbox folder.`],
      has_revert: hasRevert,
      revert_available: seed.revert_available ?? hasRevert,
      requires_reboot: seed.requires_reboot ?? false,
      reboot_note: seed.reboot_note ?? "",
      enabled: seed.enabled ?? true,
      file_present: seed.file_present ?? true,
      available: seed.available ?? true,
      timeout_seconds: seed.timeout_seconds ?? 300,
    },
  };
}

function category(name: string, seeds: Omit<Seed, "category">[]): CatalogScript[] {
  return seeds.map((seed, index) => script({ ...seed, category: name }, (index + 1) * 10));
}

export function defaultCatalog(): CatalogScript[] {
  return [
    ...category("start", [
      { script_id: "restore_point", label: "Restore Point", has_revert: false, description: "Creates a restore point before tweaking." },
      {
        script_id: "cleanup",
        label: "Temp Cleanup",
        has_revert: false,
        behavior: "warn",
        description: "Removes stale temporary files; reports skipped files as warnings.",
      },
      {
        script_id: "uac",
        label: "Disable UAC Prompts",
        requires_reboot: true,
        reboot_note: "UAC changes take effect after a restart.",
      },
    ]),
    ...category("resources", [
      { script_id: "runtimes", label: "Runtimes", has_revert: false },
      {
        script_id: "corruption_check",
        label: "Corruption Check",
        has_revert: false,
        behavior: "slow",
        timeout_seconds: 120,
        description: "Checks system files; takes about 40 seconds and prints its progress.",
      },
    ]),
    ...category("gpu", [
      { script_id: "nvidia_profile", label: "NVIDIA Profile", requires_reboot: true },
      { script_id: "nvidia_shader_cache", label: "NVIDIA Shader Cache", has_revert: false },
      { script_id: "amd_profile", label: "AMD Profile", requires_reboot: true },
      { script_id: "amd_shader_cache", label: "AMD Shader Cache", has_revert: false },
      { script_id: "gpu_msi_mode", label: "GPU MSI Mode" },
    ]),
    ...category("game_profiles", [
      { script_id: "fortnite_profile", label: "Fortnite Profile" },
      { script_id: "valorant_profile", label: "Valorant Profile" },
      { script_id: "cs2_profile", label: "CS2 Profile", has_revert: false },
    ]),
    ...category("system", [
      // qol
      { script_id: "appearance", label: "Appearance" },
      { script_id: "context_menu", label: "Classic Context Menu", requires_reboot: true },
      { script_id: "explorer", label: "Explorer" },
      { script_id: "start_widgets", label: "Start and Widgets" },
      // gaming
      { script_id: "game_mode", label: "Game Mode" },
      { script_id: "game_bar", label: "Game Bar" },
      { script_id: "hags", label: "Hardware GPU Scheduling", requires_reboot: true },
      {
        script_id: "defender_gaming_exclusions",
        label: "Defender Gaming Exclusions",
        available: false,
        description: "Not downloadable right now (dev: unavailable).",
      },
      { script_id: "overlay_disable", label: "Disable Overlays" },
      { script_id: "vbs_core_isolation", label: "VBS and Core Isolation", requires_reboot: true },
      {
        script_id: "discord_performance_mode",
        label: "Discord Performance Mode",
        file_present: false,
        available: false,
        revert_available: false,
        description: "Its file is missing on the service (dev: file_present false).",
      },
      // windows
      { script_id: "accessibility", label: "Accessibility" },
      { script_id: "bcd_optimize", label: "BCD Optimize", requires_reboot: true },
      { script_id: "disk", label: "Disk" },
      { script_id: "kernel", label: "Kernel", requires_reboot: true, reboot_note: "Kernel settings apply after a restart." },
      { script_id: "memory", label: "Memory", requires_reboot: true },
      { script_id: "mmcss", label: "MMCSS" },
      { script_id: "mouse", label: "Mouse" },
      { script_id: "telemetry", label: "Telemetry", has_revert: false },
      { script_id: "usb_powersavings", label: "USB Power Savings" },
      {
        script_id: "services",
        label: "Services",
        revert_available: false,
        description: "Has a revert that cannot be downloaded right now.",
      },
      {
        script_id: "windows_updates",
        label: "Windows Updates",
        enabled: false,
        description: "Disabled on the service (dev: enabled false).",
      },
      // power
      { script_id: "powerplan", label: "Power Plan" },
      { script_id: "power_tweaks", label: "Power Tweaks" },
      // in no System list: shown on no page
      { script_id: "legacy_unlisted", label: "Unlisted Legacy Tweak" },
    ]),
    ...category("network", [
      { script_id: "network_adapter", label: "Network Adapter" },
      { script_id: "dns_optimize", label: "DNS Optimize" },
      {
        script_id: "tcp_stack_fail",
        label: "TCP Stack (always fails)",
        behavior: "fail",
        description: "Fails on purpose so that failure reporting can be tried.",
      },
    ]),
  ];
}

const kEntryBooleans = [
  "has_revert",
  "revert_available",
  "requires_reboot",
  "enabled",
  "file_present",
  "available",
] as const;

/** Builds a catalogue from control-API input; unspecified fields take the defaults of a plain script. */
export function catalogFromInput(value: unknown): CatalogScript[] {
  if (!Array.isArray(value)) throw new HttpError(400, "scripts must be a list.");
  const seen = new Set<string>();
  return value.map((item, index) => {
    const where = `scripts[${index}]`;
    if (!isObject(item)) throw new HttpError(400, `${where} must be an object.`);
    const id = item.script_id;
    if (typeof id !== "string" || id.trim() === "" || id.length > 200) {
      throw new HttpError(400, `${where}.script_id must be a non-empty string.`);
    }
    if (seen.has(id)) throw new HttpError(400, `${where}.script_id "${id}" is listed twice.`);
    seen.add(id);
    return script(entrySeed(item, id, where), 0);
  });
}

function entrySeed(item: JsonObject, id: string, where: string): Seed {
  const seed: Seed = {
    script_id: id,
    label: stringField(item, "label", where) ?? id,
    category: stringField(item, "category", where) ?? "system",
    display_order: numberField(item, "display_order", where) ?? 0,
  };
  const description = stringField(item, "description", where);
  if (description !== undefined) seed.description = description;
  const rebootNote = stringField(item, "reboot_note", where);
  if (rebootNote !== undefined) seed.reboot_note = rebootNote;
  const timeout = numberField(item, "timeout_seconds", where);
  if (timeout !== undefined) seed.timeout_seconds = timeout;
  if (item.effects !== undefined) {
    if (!Array.isArray(item.effects) || !item.effects.every((e) => typeof e === "string")) {
      throw new HttpError(400, `${where}.effects must be a list of strings.`);
    }
    seed.effects = item.effects as string[];
  }
  for (const key of kEntryBooleans) {
    const flag = item[key];
    if (flag === undefined) continue;
    if (typeof flag !== "boolean") throw new HttpError(400, `${where}.${key} must be a boolean.`);
    seed[key] = flag;
  }
  if (item.behavior !== undefined) {
    if (!kBehaviors.includes(item.behavior as Behavior)) {
      throw new HttpError(400, `${where}.behavior must be one of ${kBehaviors.join(", ")}.`);
    }
    seed.behavior = item.behavior as Behavior;
  }
  return seed;
}

function stringField(item: JsonObject, key: string, where: string): string | undefined {
  const value = item[key];
  if (value === undefined) return undefined;
  if (typeof value !== "string") throw new HttpError(400, `${where}.${key} must be a string.`);
  return value;
}

function numberField(item: JsonObject, key: string, where: string): number | undefined {
  const value = item[key];
  if (value === undefined) return undefined;
  if (typeof value !== "number" || !Number.isFinite(value)) throw new HttpError(400, `${where}.${key} must be a number.`);
  return value;
}
