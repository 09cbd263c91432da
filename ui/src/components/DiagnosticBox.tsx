import type { ConnectionDiagnosticResult } from '../api';

function Verdict({ ok }: { ok: boolean }) {
  return <dd className={ok ? 'verdict verdict-good' : 'verdict verdict-bad'}>{ok ? 'Yes' : 'No'}</dd>;
}

/** The result of a connection diagnostic: online, reachable, the service address and each probe. */
export function DiagnosticBox({ result }: { result: ConnectionDiagnosticResult }) {
  return (
    <section className="diagnostic-box" aria-label="Connection diagnostic">
      <dl>
        <div>
          <dt>Online:</dt>
          <Verdict ok={result.online} />
        </div>
        <div>
          <dt>Server reachable:</dt>
          <Verdict ok={result.reachable} />
        </div>
        <div>
          <dt>API base:</dt>
          <dd className="diagnostic-base">{result.baseUrl}</dd>
        </div>
      </dl>
      <ul className="diagnostic-probes">
        {result.probes.map((probe, index) => (
          <li key={`${String(index)}:${probe}`}>{probe}</li>
        ))}
      </ul>
    </section>
  );
}
