// Lets a dialog know whether any field inside it holds a text it cannot store, so that its Save can refuse
// instead of keeping the last good value behind a red field. Fields report through the nearest scope; a
// dialog opened inside another has a scope of its own.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

type Report = (field: symbol, invalid: boolean) => void;

const ValidityContext = createContext<Report | null>(null);

export interface FieldValidity {
  // True while some field of the scope shows a text it cannot store.
  anyInvalid: boolean;
  // Wraps the fields that report to this scope.
  Scope: (props: { children: ReactNode }) => ReactNode;
}

export function useFieldValidity(): FieldValidity {
  const [invalid, setInvalid] = useState<ReadonlySet<symbol>>(() => new Set());
  const report = useCallback<Report>(
    (field, bad) =>
      setInvalid((current) => {
        if (current.has(field) === bad) return current;
        const next = new Set(current);
        if (bad) next.add(field);
        else next.delete(field);
        return next;
      }),
    [],
  );
  const Scope = useMemo(
    () =>
      function ValidityScope({ children }: { children: ReactNode }) {
        return <ValidityContext.Provider value={report}>{children}</ValidityContext.Provider>;
      },
    [report],
  );
  return { anyInvalid: invalid.size > 0, Scope };
}

// Called by a field with its current state; a field that goes away no longer counts.
export function useReportValidity(invalid: boolean) {
  const report = useContext(ValidityContext);
  const field = useRef(Symbol('field')).current;
  useEffect(() => {
    report?.(field, invalid);
  }, [report, field, invalid]);
  useEffect(() => () => report?.(field, false), [report, field]);
}
