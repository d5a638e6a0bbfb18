// The gift catalogue as long as the main window lives: every gift the back end last announced, sorted
// by value, and an index by id. Icon downloads show one loading toast until the next catalogue arrives.
import { createContext, useContext, useEffect, useRef, useState, type ReactNode } from 'react';
import { toast, type Id } from 'react-toastify';
import { convertFileSrc, emit, subscribe } from '../ipc/channel';
import type { Gift } from '../lib/records';

export interface GiftCatalogue {
  availables: Gift[];
  availablesIndex: ReadonlyMap<number, Gift>;
}

const empty: GiftCatalogue = { availables: [], availablesIndex: new Map() };
const GiftCatalogueContext = createContext<GiftCatalogue>(empty);

export function useGiftCatalogue(): GiftCatalogue {
  return useContext(GiftCatalogueContext);
}

// The back end writes a gift's id as decimal text; the pages key gifts (like a trigger's "gift") by number.
function numericId(id: unknown): number | null {
  if (typeof id === 'number') return id;
  return typeof id === 'string' && /^\d+$/.test(id) ? Number(id) : null;
}

export function buildCatalogue(payload: unknown, toAsset: (path: string) => string): GiftCatalogue | null {
  if (!Array.isArray(payload)) return null;
  const gifts: Gift[] = payload.flatMap((raw: unknown) => {
    if (raw === null || typeof raw !== 'object') return [];
    const id = numericId((raw as { id?: unknown }).id);
    if (id === null) return [];
    const gift: Gift = { ...(raw as Gift), id };
    return [typeof gift.icon_path === 'string' ? { ...gift, icon_asset: toAsset(gift.icon_path) } : gift];
  });
  const index = new Map(gifts.map((gift) => [gift.id, gift] as const));
  // Array sort is stable: equal values keep the order they came in.
  const availables = [...gifts].sort((a, b) => (a.diamonds ?? 0) - (b.diamonds ?? 0));
  return { availables, availablesIndex: index };
}

export function GiftCatalogueProvider({ children }: { children: ReactNode }) {
  const [catalogue, setCatalogue] = useState<GiftCatalogue>(empty);
  const downloadToast = useRef<Id | null>(null);

  useEffect(() => {
    const unsubscribe = subscribe(
      [
        [
          'tiktok::available-gifts',
          (e) => {
            if (downloadToast.current !== null) toast.dismiss(downloadToast.current);
            downloadToast.current = null;
            const next = buildCatalogue(e.payload, convertFileSrc);
            if (next) setCatalogue(next);
          },
        ],
        [
          'tiktok::download-icon',
          (e) => {
            const text = Array.isArray(e.payload) ? String(e.payload[0]) : String(e.payload);
            if (downloadToast.current !== null && toast.isActive(downloadToast.current)) {
              toast.update(downloadToast.current, { render: text });
            } else {
              downloadToast.current = toast.loading(text);
            }
          },
        ],
      ],
      () => emit('tiktok::available-gifts::req'),
    );
    return () => {
      unsubscribe();
      if (downloadToast.current !== null) toast.dismiss(downloadToast.current);
    };
  }, []);

  return <GiftCatalogueContext.Provider value={catalogue}>{children}</GiftCatalogueContext.Provider>;
}
