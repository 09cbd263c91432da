// Three-part version comparison for deciding whether the updater has something newer to offer.
const kVersion = /^\s*[vV]?(\d+)\.(\d+)\.(\d+)(?:[.+-].*)?\s*$/;

/** Negative, zero or positive like a sort comparator; null when either side is not a version. */
export function compareVersions(a: string, b: string): number | null {
  const left = kVersion.exec(a);
  const right = kVersion.exec(b);
  if (!left || !right) return null;
  for (let i = 1; i <= 3; i += 1) {
    const diff = Number(left[i]) - Number(right[i]);
    if (diff !== 0) return diff;
  }
  return 0;
}
