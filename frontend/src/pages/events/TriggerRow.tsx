// One trigger of the list: simulate, menu, what it fires on, its actions, its active switch and the drag
// handle; a goal trigger adds its progress. Every change goes out as the whole trigger, built from the one
// the back end published last, so a change it has already applied is never overwritten. A row is drawn only
// while it is in view: the page keeps the last trigger each row received, so a row scrolled back into view
// shows it at once while it asks again.
import { createContext, memo, useContext, useEffect, useRef, useState } from 'react';
import { emit } from '../../ipc/channel';
import { followThroughCache, useFollowedRecord } from '../../ipc/followedRecord';
import { ActionSelector } from '../../components/ActionSelector';
import { EventDisplayer } from '../../components/EventDisplayer';
import { HoverTooltip } from '../../components/HoverTooltip';
import { PlainIconButton, PlainSwitch } from '../../components/PlainControls';
import { Icon } from '../../components/icons';
import { addPlainStyles, plain } from '../../components/plainStyles';
import { useEventMenu } from '../../shell/eventMenu';
import type { SortableRowProps } from '../../components/SortableVirtualList';
import { TriggerEditorDialog } from './TriggerEditorDialog';
import { GoalProgressBar } from './GoalProgressBar';
import { useHeldTriggers } from './triggerCache';
import { amountText, type Filter, type Trigger } from './triggerFilter';

// The last trigger of each id that a row received, kept by the page.
export const ReceivedTriggers = createContext(new Map<string, Trigger>());

// Plain elements where a styled one only draws a box, laid out by one style sheet rather than by inline
// styles (each inline style is set property by property, and styled on its own): a screen of rows is drawn
// at once, and again as the list scrolls.
const rowClasses = {
  item: 'vq-trigger-row',
  line: 'vq-trigger-row-line',
  event: 'vq-trigger-row-event',
  amount: 'vq-trigger-row-amount',
  picker: 'vq-trigger-row-picker',
  handle: 'vq-trigger-row-handle',
  goal: 'vq-trigger-row-goal',
} as const;
// The event's block is at least 220px, and takes the free width of the row too: a comment is cut only
// where the row is full; a count is never cut by the comment beside it.
addPlainStyles(
  'vq-trigger-row-styles',
  `
.${rowClasses.item} { margin: 8px 16px; text-align: left; }
.${rowClasses.line} { display: flex; flex-wrap: nowrap; align-items: center; padding: 8px; }
.${rowClasses.event} { flex: 1 0 220px; min-width: 220px; display: flex; align-items: center; gap: 4px; }
.${rowClasses.amount} { flex-shrink: 0; }
.${rowClasses.picker} { width: 220px; }
.${rowClasses.handle} { cursor: grab; touch-action: none; }
.${rowClasses.goal} { padding: 8px; }
`,
);
// The row is the raised sheet itself, set in from the list's edges.
const rowClass = `${plain.sheet(1)} ${rowClasses.item}`;

export const TriggerRow = memo(function TriggerRow({ id, handle }: SortableRowProps) {
  const received = useContext(ReceivedTriggers);
  const held = useHeldTriggers();
  // The window's cache follows every publication: the row hears them from it, with no listener of its own
  // to add and drop as it scrolls in and out; the row's own last answer is the fallback without one.
  const cached = held.record(id);
  const trigger = useFollowedRecord<Trigger>(
    cached ?? received.get(id) ?? null,
    followThroughCache(held.watch, id, `c::triggers::trigger::${id}::post`, 's::triggers::trigger::get', cached !== undefined),
    [id, held],
  );
  const latest = useRef(trigger);
  latest.current = trigger;
  useEffect(() => {
    if (trigger) received.set(id, trigger);
  }, [received, id, trigger]);
  const [editing, setEditing] = useState<Filter | null>(null);
  const openEventMenu = useEventMenu();

  const send = (change: (current: Trigger) => Trigger) => {
    if (latest.current) emit('triggers::trigger::post', change(latest.current));
  };

  if (!trigger) return null;
  const filter: Filter = trigger.filter ?? {};
  const targets = Array.isArray(trigger.target) ? trigger.target : [];
  const amount = amountText(filter);

  return (
    <div data-trigger={id} className={rowClass}>
      <div className={rowClasses.line}>
        <div className={rowClasses.event}>
          <PlainIconButton aria-label="simulate" onClick={() => targets.forEach((target) => emit('actions::simulate', target))}>
            <Icon shape="PlayArrow" />
          </PlainIconButton>
          <PlainIconButton
            aria-label="menu"
            onClick={(e) =>
              openEventMenu(e.currentTarget).then(
                (choice) => (choice === 'edit' ? setEditing(latest.current?.filter ?? {}) : emit('triggers::trigger::delete', id)),
                () => undefined,
              )
            }
          >
            <Icon shape="MoreVert" />
          </PlainIconButton>
          <EventDisplayer type={String(filter.type ?? '')} data={filter} />
          {typeof filter.comment === 'string' && (
            <p className={plain.oneLine} title={filter.comment}>
              {filter.comment}
            </p>
          )}
          {amount !== null && (
            <p className={`${plain.oneLine} ${rowClasses.amount}`}>
              {amount}
            </p>
          )}
        </div>
        <ActionSelector value={targets} onChange={(target) => send((t) => ({ ...t, target }))} className={rowClasses.picker} />
        <HoverTooltip title="Event Active Status" enterDelay={1500}>
          <PlainSwitch checked={trigger.active === true} onChange={(e) => send((t) => ({ ...t, active: e.target.checked }))} />
        </HoverTooltip>
        <PlainIconButton aria-label="move" {...handle.attributes} {...handle.listeners} className={rowClasses.handle}>
          <Icon shape="DragIndicator" />
        </PlainIconButton>
      </div>
      {filter.goal === true && (
        <div className={rowClasses.goal}>
          <GoalProgressBar id={id} filter={filter} />
        </div>
      )}
      {editing && (
        <TriggerEditorDialog filter={editing} onClose={() => setEditing(null)} onSave={(saved) => send((t) => ({ ...t, filter: saved }))} />
      )}
    </div>
  );
});
