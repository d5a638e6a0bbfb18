// The widget types the program knows, by the tag each is stored under ("type" of a widget record). The
// page's tables keyed by type are Record<WidgetTag, ...>, so the compiler asks each of them for a new type.
export const WIDGET_TAGS = ['best_gift', 'game_overlay', 'goal', 'image', 'table', 'table2', 'text', 'timer', 'video', 'x1'] as const;

export type WidgetTag = (typeof WIDGET_TAGS)[number];

const known: ReadonlySet<string> = new Set(WIDGET_TAGS);

// A record's "type" is whatever the program sent: only a known tag reads a table.
export function isWidgetTag(value: unknown): value is WidgetTag {
  return typeof value === 'string' && known.has(value);
}
