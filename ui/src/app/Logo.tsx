export function Logo({ monogramOnly = false }: { monogramOnly?: boolean }) {
  return (
    <svg
      class={monogramOnly ? 'vx-logo vx-logo-mono' : 'vx-logo'}
      viewBox={monogramOnly ? '0 0 190 110' : '0 0 430 110'}
      role="img"
      aria-label="Tarnwerk Studio"
    >
      <path fill="currentColor" d="M20 15h150v22h-64v63H84V37H20z" />
      <path fill="currentColor" d="M120 52h22l10 30 10-30h22l-22 48h-20z" />
      {!monogramOnly && (
        <>
          <line x1="205" y1="10" x2="205" y2="100" stroke="currentColor" opacity=".25" />
          <text x="232" y="49" font-family="ui-monospace, monospace" font-size="22" letter-spacing="4" fill="currentColor">
            TARNWERK
          </text>
          <text x="232" y="76" font-family="ui-monospace, monospace" font-size="12" letter-spacing="5" fill="currentColor" opacity=".55">
            STUDIO
          </text>
        </>
      )}
    </svg>
  );
}
