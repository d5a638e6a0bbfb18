// One action of the list: run, edit, menu, icon, name and drag handle. It shows nothing until its action
// arrives; every change goes out as the whole action built from the latest one received. A row is drawn only
// while it is in view: the page keeps the last action each row received, so a row scrolled back into view
// shows it at once while it asks again. The row's frame, buttons and icons are plain elements styled once
// for the whole list (`actionRowStyles`), not library components: a scroll draws several new rows a frame.
import { createContext, memo, useContext, useEffect, useRef, useState } from 'react';
import { alpha, type Theme } from '@mui/material/styles';
import type { SystemStyleObject } from '@mui/system';
import { emit } from '../../ipc/channel';
import { followThroughCache, useFollowedRecord } from '../../ipc/followedRecord';
import { AssetPicker } from '../../components/AssetPicker';
import { DiscreetTextField } from '../../components/DiscreetTextField';
import { PlainIcon } from '../../components/PlainIcon';
import { plain } from '../../components/plainStyles';
import type { SortableRowProps } from '../../components/SortableVirtualList';
import type { Action, AssetRef } from '../../lib/records';
import type { HeldActions } from '../../shell/actionCaches';

export interface RowHandlers {
  // `latest` gives the row's latest action when the editor saves, so a rename made meanwhile stays.
  edit: (action: Action, latest: () => Action | null) => void;
  menu: (action: Action, anchor: Element) => void;
}

export const putAction = (action: Action) => emit('actions::action::put', action);

// What the page gives its rows: the handlers (stable for the page's life), the last action of each id
// and, in the main window, the action its cache holds, always the latest, and a way to follow it there.
export interface RowContext {
  handlers: RowHandlers;
  received: Map<string, Action>;
  held: (id: string) => Action | undefined;
  watch: HeldActions['watch'];
}
export const ActionRowContext = createContext<RowContext>({
  handlers: { edit: () => undefined, menu: () => undefined },
  received: new Map(),
  held: () => undefined,
  watch: null,
});

// A row's height (px): fixed, so a row measured is as high as the list estimated it.
export const ACTION_ROW_HEIGHT = 52;

// The styles of every row, set on the list's box: round icon buttons, as the component library draws them
// in the dark scheme, on the raised sheet of the plain styles (`rowClass`).
export const actionRowStyles = (theme: Theme): SystemStyleObject<Theme> => ({
  '& .action-row': {
    display: 'flex',
    alignItems: 'center',
    gap: theme.spacing(1),
    padding: theme.spacing(0.5, 1),
    height: `${ACTION_ROW_HEIGHT}px`,
    boxSizing: 'border-box',
  },
  '& .action-row-button': {
    display: 'inline-flex',
    alignItems: 'center',
    justifyContent: 'center',
    flexShrink: 0,
    // Strings: the style prop reads bare numbers of padding and margin as spacing units.
    padding: '8px',
    margin: '0px',
    border: 0,
    borderRadius: '50%',
    background: 'transparent',
    color: theme.palette.action.active,
    cursor: 'pointer',
    outline: 0,
    transition: theme.transitions.create('background-color', { duration: theme.transitions.duration.shortest }),
    '&:hover, &:focus-visible': { backgroundColor: alpha(theme.palette.action.active, theme.palette.action.hoverOpacity) },
    '&:focus-visible': { boxShadow: `0 0 0 2px ${theme.palette.primary.main}` },
  },
  '& .action-row-name': { flex: '1 1 auto', minWidth: 0 },
  '& .action-row-drag': { display: 'flex', cursor: 'grab', touchAction: 'none' },
});

// The row's action as published: listened to, then asked for. In the main window the row follows the
// cache, which hears every action already: a scroll that brings rows in and out then adds and drops no
// listeners, and asks only for an action the cache does not hold (`cached`); `last` is the row's own last
// answer, shown meanwhile.
function useActionRecord(id: string, cached: Action | undefined, last: Action | undefined, watch: HeldActions['watch']): Action | null {
  return useFollowedRecord<Action>(
    cached ?? last ?? null,
    followThroughCache(watch, id, `actions::${id}::action`, 'actions::action::req', cached !== undefined),
    [id, watch],
  );
}

const rowClass = `${plain.sheet(3)} action-row`;

export const ActionRow = memo(function ActionRow({ id, handle }: SortableRowProps) {
  const { handlers, received, held, watch } = useContext(ActionRowContext);
  const action = useActionRecord(id, held(id), received.get(id), watch);
  const [hovered, setHovered] = useState(false);
  const latest = useRef(action);
  latest.current = action;
  useEffect(() => {
    if (action) received.set(id, action);
  }, [received, id, action]);

  if (!action) return <div data-action={id} />;

  const change = (fields: Partial<Action>) => latest.current && putAction({ ...latest.current, ...fields });
  return (
    <div data-action={id}>
      <div className={rowClass} onMouseEnter={() => setHovered(true)} onMouseLeave={() => setHovered(false)}>
        <button type="button" className="action-row-button" aria-label="run" onClick={() => emit('actions::simulate', id)}>
          <PlainIcon shape="PlayArrow" />
        </button>
        <button type="button" className="action-row-button" aria-label="edit" onClick={() => handlers.edit(action, () => latest.current)}>
          <PlainIcon shape="Edit" />
        </button>
        <button type="button" className="action-row-button" aria-label="menu" onClick={(e) => handlers.menu(action, e.currentTarget)}>
          <PlainIcon shape="MoreVert" />
        </button>
        {(hovered || (action.icon !== null && action.icon !== undefined)) && (
          <AssetPicker
            variant="image"
            title="Selecione uma imagem"
            sx={{ width: 40, height: 40 }}
            asset={(action.icon ?? null) as AssetRef | null}
            onSelect={(icon) => change({ icon })}
          />
        )}
        <div className="action-row-name">
          <DiscreetTextField value={action.name} onChange={(name) => change({ name })} />
        </div>
        <div {...handle.attributes} {...handle.listeners} aria-label="drag" className="action-row-drag">
          <PlainIcon shape="DragIndicator" />
        </div>
      </div>
    </div>
  );
});
