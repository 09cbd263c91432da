import { TriangleAlert } from 'lucide-react';

/** A one-line problem inside a panel. */
export function InlineAlert({ message }: { message: string }) {
  return (
    <div className="inline-alert" role="alert">
      <TriangleAlert size={16} aria-hidden="true" />
      <span>{message}</span>
    </div>
  );
}
