// Command line: `npm start -- --port 8787 --flavor sh|bat --auto-approve`.
import { parseArgs } from "node:util";
import { keyFilePathFrom } from "./keys.js";
import { startDevService } from "./server.js";
import type { Flavor } from "./scriptBodies.js";

const kUsage = `usage: devservice [--port N] [--flavor sh|bat] [--auto-approve] [--access-ttl SECONDS]
                  [--key-file PATH] [--quiet]
  --port          port on 127.0.0.1 (default 8787; 0 picks a free one)
  --flavor        script bodies: sh (POSIX shell) or bat (Windows batch); default: this host's
  --auto-approve  approve each device code at its first poll (no verification page needed)
  --access-ttl    access token lifetime in seconds (default 900)
  --key-file      dev signing key file (default: $VELTORA_DEV_KEY_FILE, else <repo>/.dev/keys/dev-local.json)
  --quiet         no request log`;

function fail(message: string): never {
  console.error(`devservice: ${message}\n${kUsage}`);
  process.exit(2);
}

function wholeNumber(text: string | undefined, name: string, min: number, max: number): number | undefined {
  if (text === undefined) return undefined;
  const value = Number(text);
  if (!/^\d+$/.test(text) || value < min || value > max) fail(`--${name} must be a whole number from ${min} to ${max}`);
  return value;
}

async function main(): Promise<void> {
  let values;
  try {
    ({ values } = parseArgs({
      options: {
        port: { type: "string" },
        flavor: { type: "string" },
        "auto-approve": { type: "boolean" },
        "access-ttl": { type: "string" },
        "key-file": { type: "string" },
        quiet: { type: "boolean" },
        help: { type: "boolean", short: "h" },
      },
      strict: true,
    }));
  } catch (error) {
    fail((error as Error).message);
  }
  if (values.help) {
    console.log(kUsage);
    return;
  }
  const flavor = values.flavor;
  if (flavor !== undefined && flavor !== "sh" && flavor !== "bat") fail("--flavor must be sh or bat");

  const service = await startDevService({
    port: wholeNumber(values.port, "port", 0, 65535) ?? 8787,
    flavor: flavor as Flavor | undefined,
    autoApprove: values["auto-approve"] ?? false,
    accessTtlSeconds: wholeNumber(values["access-ttl"], "access-ttl", 1, 365 * 24 * 3600),
    keyFile: keyFilePathFrom(values["key-file"]),
    log: values.quiet ? undefined : (line) => console.log(line),
  });
  console.log(`listening on ${service.url}`);
  console.log(`signing with key ${service.key.keyId} (public ${service.key.publicKey}) from ${service.key.path}`);

  const stop = () => {
    service.close().then(() => process.exit(0), () => process.exit(1));
  };
  process.once("SIGINT", stop);
  process.once("SIGTERM", stop);
}

main().catch((error: unknown) => {
  console.error(`devservice: ${(error as Error).message ?? String(error)}`);
  process.exit(1);
});
