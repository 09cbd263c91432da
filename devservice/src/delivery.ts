// Signed script deliveries: the launcher verifies the SHA-256 and the Ed25519 signature over exactly these bytes.
import { createHash, randomBytes, sign } from "node:crypto";
import type { DevKey } from "./keys.js";

export const kSignatureAlgorithm = "ed25519-v1";
export const kDeliveryLifetimeMs = 10 * 60 * 1000;

export interface Delivery {
  deliveryId: string;
  sha256: string;
  signature: string;
  expiresAt: string;
  headers: Record<string, string>;
}

export function newDeliveryId(): string {
  // Letters and digits only, so the launcher's id cleaning leaves it unchanged.
  return `lsd_${randomBytes(12).toString("hex")}`;
}

export function signDelivery(key: DevKey, body: Buffer, now: Date): Delivery {
  const deliveryId = newDeliveryId();
  const sha256 = createHash("sha256").update(body).digest("hex");
  const signature = sign(null, body, key.privateKey).toString("base64");
  const expiresAt = new Date(now.getTime() + kDeliveryLifetimeMs).toISOString();
  return {
    deliveryId,
    sha256,
    signature,
    expiresAt,
    headers: {
      "x-script-delivery-id": deliveryId,
      "x-script-sha256": sha256,
      "x-script-signature": signature,
      "x-script-signature-algorithm": kSignatureAlgorithm,
      "x-script-signing-key-id": key.keyId,
      "x-script-expires-at": expiresAt,
    },
  };
}

export const kDeliveryHeaderNames = [
  "x-script-delivery-id",
  "x-script-sha256",
  "x-script-signature",
  "x-script-signature-algorithm",
  "x-script-signing-key-id",
  "x-script-expires-at",
];
