// The widget types the program knows, by the tag each is stored under ("type" of a widget record). Every
// table of the pages keyed by type is a Record<WidgetTag, ...>, so the compiler asks each of them for a
// new type; a type a table has nothing for is given null there.
export const WIDGET_TAGS = ['best_gift', 'game_overlay', 'goal', 'image', 'table', 'table2', 'text', 'timer', 'video', 'x1'] as const;

export type WidgetTag = (typeof WIDGET_TAGS)[number];

const known: ReadonlySet<string> = new Set(WIDGET_TAGS);

// A record's "type" is whatever the program sent: only a known tag reads a table.
export function isWidgetTag(value: unknown): value is WidgetTag {
  return typeof value === 'string' && known.has(value);
}

// A table's entries in the order it is written in.
export function widgetTypeEntries<V>(table: Readonly<Record<WidgetTag, V>>): [WidgetTag, V][] {
  return Object.entries(table) as [WidgetTag, V][];
}
